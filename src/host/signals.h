// Signals that end a session: a hang-up (SIGHUP) or a request to stop
// (SIGTERM, SIGINT, SIGQUIT). Each is turned into a byte on a pipe, so every
// wait on input can watch for it with poll(2), and into a flag that an
// interrupted write can check. SIGPIPE is ignored, so writing to a closed
// socket or pipe fails with EPIPE instead of killing the process.
#pragma once

namespace zelto::host {

// Installs the handlers (once per process). Returns the read end of the pipe
// that becomes readable when one of the signals arrives.
int InstallHangupSignals();

// True once one of the signals has arrived.
bool HangupRaised();

// The terminal's size changed (SIGWINCH): a pipe of its own, so a resize
// never wakes a wait that watches only for a hang-up. Installs the handler
// (once per process) and returns the pipe's read end.
int InstallResizeSignal();
// True when a resize has arrived since the last call; empties the pipe.
bool TakeResize();

}  // namespace zelto::host
