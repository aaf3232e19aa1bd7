// Running as a door: which line the caller is on, the caller's level, and
// the limits that end a session.
//
//   options + drop file --PlanDoor--> DoorPlan (line, level, limits)
//   DoorPlan.line       --OpenCallerLine (door_channel.h)--> Channel
//   limits              --SessionLimits--> when the run ends, and why
//
// The line:
//   --connect HOST:PORT                                 -> a connection made there, no telnet
//   --socket FD, or a drop file naming a telnet socket  -> that socket, telnet (--raw: none)
//   --telnet                                            -> stdin/stdout, telnet
//   otherwise                                           -> stdin/stdout as they are
// An explicit --connect or --socket wins over the drop file's handle. A drop
// file whose handle cannot be the socket (ENiGMA's -1) leaves the caller on
// standard I/O, with a note for the sysop (warnings.h: standard error or the system log).
//
// The limits count real time: --time-scale, which only speeds up the
// plug-in's pauses, does not touch them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/door/dropfile.h"
#include "host/terminal/terminal_kind.h"

namespace zelto::host {

// The door options of the command line.
struct DoorOptions {
  std::optional<std::string> dropfile;  // --dropfile PATH
  std::optional<int> socket_fd;         // --socket FD
  std::optional<std::string> connect;   // --connect HOST:PORT
  bool telnet = false;                  // --telnet: telnet on stdin/stdout
  bool raw = false;                     // --raw: no telnet on the socket
  std::optional<uint32_t> time_limit_minutes;  // --time-limit; 0: none
  uint32_t idle_timeout_seconds = 300;         // --idle-timeout; 0: none

  // True when the caller comes through a BBS or a telnet server, whose
  // terminal takes the board's CP437 bytes as they are.
  bool RemoteCaller() const { return dropfile || socket_fd || connect || telnet; }
};

enum class LineKind {
  kStdio,        // standard input and output as they are (a terminal or pipes)
  kStdioTelnet,  // telnet over standard input and output (inetd, socat)
  kSocket,       // telnet over the inherited socket in socket_fd
  kRawSocket,    // the socket in socket_fd as it is, without telnet
  kConnect,      // a connection to --connect's HOST:PORT, made at start, without telnet
};

struct CallerLine {
  LineKind kind = LineKind::kStdio;
  int socket_fd = -1;
  bool operator==(const CallerLine&) const = default;
};

// HOST:PORT split in two: a name or an IPv4 address, or an IPv6 address in
// brackets ("[::1]:2323"), and a port from 1 to 65535. Nothing when the text
// is not of that form.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
std::optional<HostPort> SplitHostPort(std::string_view text);

struct DoorPlan {
  CallerLine line;
  std::optional<uint16_t> level;  // the drop file's security level
  std::optional<std::chrono::seconds> time_left;
  std::optional<std::chrono::seconds> idle_timeout;
  // One line for the sysop (warnings.h) about how the line was chosen, or empty: a
  // drop file's handle that could not be used, and the caller taken to be
  // on standard I/O instead.
  std::string note;
};

// Who the caller is, for the journal and for whose entries the caller owns
// on a board that lets callers keep their own.
struct CallerIdentity {
  enum class Standing {
    kSysop,     // the sysop at this machine's own terminal: owns every entry
    kNamed,     // named by the drop file: owns what the journal has under that name
    kNameless,  // known by nothing: owns no entry
  };
  Standing standing = Standing::kNameless;
  std::string name;  // for the journal: "sysop", the drop file's name, or "caller"
};

// Only the sysop at this machine's own terminal owns everything: no drop
// file, no line of the door's (--telnet, --socket, --connect), standard
// input a terminal (stdin_terminal) and the sysop's level, 65535. A caller
// the drop file names is that name; any other caller (a pipe, a socket, a
// lower --level, a drop file without a name) is nameless, whatever its
// level.
CallerIdentity IdentifyCaller(const DoorOptions& options, const DropFile* drop, bool stdin_terminal,
                              uint16_t level);

// Decides the run from the options and the drop file they named (null when
// there is none). With both a drop file's time left and --time-limit, the
// shorter one holds: the sysop may cap the time spent in the door.
DoorPlan PlanDoor(const DoorOptions& options, const DropFile* drop);

// True when standard error (err_fd) is the caller's own line: the same
// terminal, pipe or socket as the line's standard input or output (in_fd,
// out_fd: a BBS's pseudo-terminal, inetd's socket) or as its socket.
bool ErrorsReachCaller(const CallerLine& line, int err_fd = 2, int in_fd = 0, int out_fd = 1);

// How long the start of a key sequence (a lone Esc, ESC [ 1) waits for the
// rest before it counts as typed as it stands. A terminal on this machine
// writes a key's sequence whole; on a network line TCP can split it (a
// delayed acknowledgement alone holds the rest back 40 ms, a caller's round
// trip more), and an arrow taken for Esc ends the caller's run.
inline constexpr std::chrono::milliseconds kLocalSequenceWait{25};
inline constexpr std::chrono::milliseconds kNetworkSequenceWait{200};

// The wait for a caller on line: the local one only for plain standard I/O
// on a terminal of this machine (local_terminal: see OnLocalTerminal).
std::chrono::milliseconds SequenceWait(const CallerLine& line, bool local_terminal);

// True when standard input is a terminal and the session is not reached
// through ssh (whose terminal is as far away as a telnet caller's).
bool OnLocalTerminal();

// True when the caller's keys come from a pipe or a file, whose lines end
// in LF: the line is plain standard I/O and standard input is neither a
// terminal nor a socket.
bool KeysFromPipe(const CallerLine& line);

// Whether the caller's terminal has a trait (terminal_kind.h), as far as it
// is decided before the run: for a caller on this machine's terminal or
// pipes (not remote) by the name in term (TERM, null when unset); any other
// caller's line tells it or the terminal is asked (nothing).
std::optional<bool> LocalTerminalIs(bool (*trait)(std::string_view), const CallerLine& line, bool remote,
                                    const char* term);

// Whether the list's window is scrolled on the caller's terminal, as far as
// it is decided before the run: --scroll on or off as given; with auto, as
// LocalTerminalIs says.
std::optional<bool> ScrollFor(ScrollMode mode, const CallerLine& line, bool remote, const char* term);

// Why a limit ended the run.
enum class LimitEnd { kTimeUp, kIdle };

// The line the caller sees before the run ends (ASCII, without a line end).
std::string_view LimitMessage(LimitEnd why);

// The session's two limits against a clock that tests can drive. The time
// left is counted from construction, the idle time from the last key.
class SessionLimits {
 public:
  using Now = std::function<TimePoint()>;

  SessionLimits(std::optional<std::chrono::seconds> time_left,
                std::optional<std::chrono::seconds> idle_timeout, Now now = SteadyClock::now);

  // The caller pressed a key: the idle time starts again.
  void KeyPressed();

  // When the next limit runs out; nothing when neither is set.
  std::optional<TimePoint> Deadline() const;
  // When the time left runs out; nothing without a time limit.
  std::optional<TimePoint> TimeUpAt() const { return ends_at_; }

  // The limit that has run out by now, if any (the time limit first when
  // both have).
  std::optional<LimitEnd> Reached() const;

 private:
  Now now_;
  std::optional<TimePoint> ends_at_;
  std::optional<std::chrono::seconds> idle_timeout_;
  TimePoint last_key_;
};

}  // namespace zelto::host
