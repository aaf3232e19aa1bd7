// The detail screen: one entry in full over "listinfo.ans", each field fading
// in at its configured place (cut at the screen's right edge, column 80), then
// host function 60 until the caller is done.
#pragma once

#include <cstdint>

// Shows entry (1-based). When the entry cannot be read, closes the entry file
// and ends the plug-in through PluginExit, with no message.
void ShowEntryDetail(int16_t entry);
