// What the board's checks found for an entry, shown where the board turns it
// on (Show_Status = 1): a mark in the blank cell before a row's name on the
// list, and a line in words on the entry in full. Neither changes a row's
// width or a column, and a board that leaves the setting out shows neither.
#pragma once

#include <cstdint>

#include "plugin/store/entries.h"

// True when the board shows the checks' findings: Show_Status is 1.
bool ShowStatusOn();

// The one-character mark for record (a zero-terminated text of one CP437
// character): a blank when it was never checked.
const char* StatusMark(const EntryRecord& record);

// Prints the finding for record in words on the entry in full: at (Check_X,
// Check_Y) when the board sets Check_Y, else at (Status_X, Status_Y), in
// Status_Color, cut at the screen's right edge. Prints nothing for an entry
// never checked.
void ShowStatusLine(const EntryRecord& record);
