// The sign-off: a wipe, then a short animation on row 1 with the program's
// credit line, and the end of the plug-in.
#pragma once

// Plays the sign-off and ends the plug-in through PluginExit. Reads no keys.
[[noreturn]] void ExitSequence();

// One run of the spinner at columns 1 and 2 of row 1: four frames, 50 ms each.
void Spinner();
