// The list window over the list screen: up to View_Lines entries from a given
// one on, one per row, each row showing Name, Skizzo and Number in columns of
// 25, 25 and 20 cells. The first row, the selected entry, is in View_High,
// the others in View_Low.
#pragma once

#include <cstdint>

#include "plugin/store/entries.h"

// Draws the window from entry start on its first row, reading the rows into
// EntryBuffer, and keeps the first row's record as the selected one
// (KeepSelectedRecord). Draws nothing when the list is empty or start lies
// outside 1 to EntryCount + 1. A row whose record cannot be read shows empty
// fields. Each column's text is cut at the column's edge.
// When the window has more rows than entries remain, the row just below the
// last one drawn is blanked over the window's 70 cells in View_Low.
void DrawListWindow(int16_t start);

// Blanks the whole window area, 70 cells by View_Lines rows, in the colour in
// force.
void ClearListWindow();
