// The door's warning lines ("zelto: WHAT"): a drop file's handle that could
// not be used, a journal that could not be written, an error that stops a
// door run. They go to standard error, or to the system log (syslog, which
// journald keeps) when standard error is the caller's own line: on a BBS's
// pseudo-terminal or a socket a line on standard error would stand on the
// caller's screen, showing a server's paths to the caller and reaching
// nobody who can act on it.
#pragma once

#include <string_view>

namespace zelto::host {

// Where Warn sends its lines from now on: the system log, or standard error.
void WarnToSystemLog(bool system_log);

// Sends one line (without "zelto: " and without a line end). For tests, the
// environment's ZELTO_SYSLOG_TRACE names a file that the system log's lines
// are appended to instead of the system log.
void Warn(std::string_view line);

// Sends one line to the system log whatever Warn does: what the sysop must
// be able to answer for later (a caller taken to another board), never for
// the caller's screen. ZELTO_SYSLOG_TRACE works as for Warn.
void SystemLog(std::string_view line);

}  // namespace zelto::host
