// C on the list: the caller is taken to the selected entry's board, and
// comes back to the list with Ctrl-]. The host decides whether the board
// may be called and makes the connection; this side says what happens on
// the status line.
#pragma once

// True when the board lets callers be taken to boards (Connect_Level is a
// number).
bool ConnectOn();

// Asks the host whether the selected entry (SelectedRecord) may be called;
// if so says "Connecting to host:port ... (Ctrl-] brings you back)" and
// hands the caller over until they come back, else says why not and waits
// for a key. The caller shows the list screen again afterwards.
void ConnectEntry();
