// Start-up and the list screen's key loop.
#pragma once

#include <cstdint>

// The selected entry (1-based), shown on the list window's first row.
extern int16_t CurrentEntry;
// The key the loop is dispatching.
extern int16_t LastKey;

// Host function run with the EnterPEX text at the end of the help and detail
// screens.
inline constexpr int16_t kEnterFunction = 60;

// Opens the entry file, wipes the screen, reads the settings, registers the
// extended-key hook and runs the key loop. Ignores its arguments; never
// returns (the run ends through PluginExit).
[[noreturn]] void PluginMain(int argc, char** argv);

// The list screen's key loop: draws the window, reads a key, dispatches it by
// the key table. Never returns.
[[noreturn]] void MainLoop();

// Back to the freshly loaded state: nothing selected, no key.
void ResetPlugin();
