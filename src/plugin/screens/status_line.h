// A message on the list screen's status line that the caller answers with a
// key: a refusal, or a change that could not be saved.
#pragma once

// Shows text (at most 39 characters) in Status_Color at (Status_X,
// Status_Y), waits for one key, and backs the cursor over it (one fewer
// than its length). The caller shows the screen again afterwards.
void ShowStatusMessage(const char* text);
