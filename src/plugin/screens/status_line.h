// A message on the list screen's status line that the caller answers with a
// key: a refusal, or a change that could not be saved.
#pragma once

#include <cstdint>

// Puts the cursor at (Status_X, Status_Y) in Status_Color, where whatever
// the list says or asks on its status line is printed.
void StatusPlace();

// Shows text (at most 39 characters) in Status_Color at (Status_X,
// Status_Y), waits for one key, and backs the cursor over it (one fewer
// than its length). The caller shows the screen again afterwards.
void ShowStatusMessage(const char* text);

// Shows text (a question, at most 39 characters) in Status_Color at
// (Status_X, Status_Y) and returns the key the caller answers with; the
// cursor waits after the text.
int16_t AskOnStatusLine(const char* text);

// Blanks the first length cells of the status line in Status_Color: what a
// question or a prompt wrote there, taken away without showing the whole
// screen again.
void ClearStatusText(int16_t length);
