// One caller's session: the channel, what goes out and comes in on it, the
// board's files, the caller's level and the session's clock.
//
// The host operations are plain functions; they reach the session that is
// running through the pointer that RunPlugin (host_table.h) sets. The session
// ends the run itself when the caller hangs up: at end of input, on SIGHUP (or
// a request to stop) and when a write fails, it calls its hang-up action (the
// plug-in's exit) from inside the operation that noticed. A write the caller
// takes no bytes of for as long as the idle timeout, or that is still waiting
// when the time limit runs out, fails too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/terminal/channel.h"
#include "host/clock.h"
#include "host/door/door.h"
#include "board/files.h"
#include "host/door_change.h"
#include "host/files/check_findings.h"
#include "host/files/open_files.h"
#include "host/terminal/keys.h"
#include "host/terminal/line_pace.h"
#include "host/terminal/output.h"

namespace zelto::host {

class FarLine;

struct SessionConfig {
  std::filesystem::path board = ".";
  uint16_t level = 65535;  // caller's access level
  bool utf8 = true;        // the terminal takes UTF-8
  // The character set is the terminal's own, chosen from the name the line
  // tells (a telnet client's terminal type, terminal_kind.h) once the run
  // starts; utf8 holds until then.
  bool utf8_from_terminal = false;
  // Whether the list's window may be scrolled on the caller's terminal;
  // nothing: decided from the name the line tells or the terminal's answer
  // to a query sent at the start (terminal_kind.h).
  std::optional<bool> scroll = false;
  // Whether the caller's terminal erases in the colour in force; nothing:
  // decided as scroll is.
  std::optional<bool> erases_in_colour = false;
  double time_scale = 1.0;
  // Limits that end the run with a line to the caller; none: no limit.
  std::optional<std::chrono::seconds> time_left;     // counted from the start
  std::optional<std::chrono::seconds> idle_timeout;  // counted from the last key
  // How long the start of a sequence (a lone Esc, ESC [ 1) is held for its
  // rest (door.h: SequenceWait).
  std::chrono::milliseconds sequence_wait = kLocalSequenceWait;
  // A lone LF the caller sends is Enter (input from a pipe, whose lines end
  // in LF), not Ctrl-J (from a terminal or a caller's line, whose Enter is
  // CR or CR LF).
  bool lone_lf_is_enter = false;
  // Who the board's journal names for the caller's changes: the name in the
  // drop file, "sysop" for the sysop at this machine's own terminal
  // (door.h: IdentifyCaller), else "caller".
  std::string caller = "caller";
  // Where the caller is connected from, for the journal; empty: not known.
  std::string caller_from;
  // Whose entries the caller owns, on a board that lets callers keep their
  // own: every one for the sysop at this machine's own terminal, the ones
  // the journal has added under `caller` for a caller the drop file names,
  // and none for any other caller.
  enum class Owns { kEverything, kByName, kNothing };
  Owns owns = Owns::kNothing;
};

// Until when an empty key poll waits for input before it answers "nothing".
// Only the plug-in's wait for the rest of a sequence after an Esc it was
// handed is timed by its polls: the thousand polls after that Esc are spaced
// 40 us apart on absolute deadlines from it (so they take 40 ms together
// however late each wake-up is). Any other empty poll, and every one once that
// wait has run out, waits for input with no timer of its own (none): an idle
// caller costs no wake-ups. Input, a signal or a session limit ends any wait
// at once.
std::optional<TimePoint> EmptyPollDeadline(bool after_esc, TimePoint esc_handed, uint32_t empty_polls);

// How long a telnet client is given to tell its window size before the run
// starts without it (the answer comes a round trip after the offer; keys
// typed meanwhile are kept).
inline constexpr std::chrono::milliseconds kWindowSizeWait{500};

// How often a wait looks whether a busy line has taken enough of its queue
// for a frame held back (output.h) to go.
inline constexpr std::chrono::milliseconds kLineLook{10};

// A pause the plug-in asks for that is shorter than this is a step of an
// animation (a row of a wipe, a field fading in), which a line fallen behind
// skips to the animation's end (Output::FlushStep); a longer one shows a state the
// caller is meant to read, and goes to the line as a key's redraw does.
inline constexpr int32_t kAnimationStepMs = 150;

// How many decoded keys are kept ahead of the plug-in. Beyond that the input
// is left unread on the line (where the kernel and TCP hold it back), so a
// caller pasting without end during a pause cannot grow the session's memory:
// a read is made only while its keys fit, and keys a read decodes into beyond
// the limit all the same are dropped.
inline constexpr size_t kKeysKept = 1024;

class Session {
 public:
  // Ends the run from inside an operation and does not return.
  using HangupAction = void (*)();
  using KeyHook = int16_t (*)(int16_t code);

  Session(SessionConfig config, std::unique_ptr<Channel> channel, HangupAction on_hangup);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Before the run: what the terminal is, as far as the line tells it (a
  // telnet client's window size and terminal type, then an answer to the
  // scroll query where one may come), is waited for, each at most
  // kWindowSizeWait; then a caller whose
  // screen is smaller than 80x24 is told so on one line, and the run goes
  // on after a key. False when that key was Esc (the caller leaves), or the
  // caller hung up or a limit ran out meanwhile: the plug-in is then not to
  // run.
  bool CheckScreenSize();

  // Between these the plug-in runs, and a hang-up ends the run.
  // The run starts from a colour reset: until something sets the colours
  // they are the terminal's own, and from a reset on they are known, so
  // what the plug-in draws before its first colour (the opening wipe) is
  // followed by the screen model too and can wait for a busy line.
  void BeginRun() {
    running_ = true;
    out_.Raw("\x1b[0m");
  }
  void EndRun() { running_ = false; }
  // After the run: sends what is left (with the terminal's colour reset)
  // unless the caller is gone, and closes every file the plug-in left open.
  void Finish();

  Output& out() { return out_; }
  const board::BoardDir& board() const { return board_; }
  OpenFiles& files() { return files_; }
  // The plug-in's changes to the list, one crash-safe change each.
  DoorChange& door_change() { return door_change_; }
  // What the board's checks found, for the list's marks.
  CheckFindings& findings() { return findings_; }
  Random& random() { return random_; }
  bool Allows(uint16_t level) const { return level <= config_.level; }
  const std::string& caller() const { return config_.caller; }
  const std::string& caller_from() const { return config_.caller_from; }
  SessionConfig::Owns owns() const { return config_.owns; }

  // Keys.
  void SetKeyHook(KeyHook hook) { hook_ = hook; }
  // The next character for the plug-in's poll, or 0 once the wait that
  // EmptyPollDeadline gives has passed (with no input, that can be the next
  // limit ending the run). A coded key is handed to the hook instead (the
  // poll then gives 0 at once).
  int8_t PollKey();
  // Waits for one whole keypress.
  Keypress WaitKeypress();
  // Waits for one keypress and gives its character (0 for a key without one,
  // or a sequence).
  int8_t GetKey();

  // Flushes the output, then pauses ms milliseconds (scaled), reading input
  // meanwhile so that typed keys are kept and a hang-up is noticed.
  void Delay(int32_t ms);

  // Takes or releases the lock on file; a hang-up while waiting ends the run.
  int LockFile(BoardFile& file, bool take);

  // The caller is taken to another board: what it sends goes to the
  // caller's screen as it is, what the caller types goes to it, until the
  // caller types Ctrl-] (kRelayLeaveKey), the far board hangs up, or the
  // caller does, or a limit runs out. The limits go on counting, the
  // caller's bytes as keys. Keys the plug-in had not taken yet stay its own.
  enum class RelayEnd { kCallerLeft, kFarClosed, kHungUp, kLimit };
  RelayEnd Relay(FarLine& far);
  // After a relay: a hang-up or a limit that ended it ends the run now (not
  // returning); else the caller's terminal is set back to plain and the
  // screen drawn anew, since the far board left it as it pleased.
  void AfterRelay(RelayEnd end);
  // What the terminal's line tells of it, for the far board.
  std::string TerminalType() const { return channel_->TerminalType(); }
  std::optional<ScreenSize> ScreenSizeNow() const { return channel_->Size(); }

  bool hung_up() const { return hung_up_; }
  // The line is gone: no more output; ends the run when one is going on.
  void HangUp();

 private:
  enum class Woke { kInput, kTimeout };
  // Waits until input arrives (and feeds it to the decoder) or deadline
  // passes; none waits for good.
  Woke WaitForInput(std::optional<TimePoint> deadline);
  // Gives up holding a sequence start that has waited long enough.
  void ExpireStaleHold(TimePoint now);
  std::optional<TimePoint> HoldDeadline() const;
  bool KeysQueued() const { return !pending_chars_.empty() || decoder_.HasKey(); }
  // Waits for what the line tells of the terminal, and sets the output up
  // by it.
  void LearnTerminal();
  // Ctrl-L draws the caller's screen anew; true when key was that.
  bool Repainted(const Keypress& key);
  // The screen's size may have changed: a new one of at least 80x24 gets
  // the screen drawn anew; one that no longer holds 80x24 gets the
  // small-screen line instead of the screen until it does.
  void SizeMayHaveChanged();
  // The line that tells a caller the screen is too small.
  static std::string TooSmallLine(const ScreenSize& size);
  // Ends the run when a limit has run out, after telling the caller why.
  void CheckLimits();
  void TellLimit(LimitEnd why);

  enum class Delivered { kNothing, kChar, kHooked };
  Delivered Deliver(int8_t& ch);
  // ch: the character handed out (0 for a coded key or a whole keypress).
  void KeyHandedOut(int8_t ch);

  SessionConfig config_;
  std::unique_ptr<Channel> channel_;
  HangupAction on_hangup_;
  int signal_fd_;
  int resize_fd_;
  std::optional<ScreenSize> size_;  // the caller's screen as last told
  bool answer_wanted_ = false;      // the scroll query's answer is looked for in the input
  bool answered_ = false;           // and it came
  std::string answer_scan_;         // the input read meanwhile
  bool running_ = false;
  bool hung_up_ = false;
  bool input_ended_ = false;
  bool limit_ended_ = false;  // a limit ended the run; its line was the last output

  Output out_;
  KeyDecoder decoder_;
  std::string read_buffer_;
  std::string pending_chars_;  // rest of a keypress the poll is handing out
  std::optional<TimePoint> held_since_;
  uint32_t empty_polls_ = 0;
  TimePoint last_key_{};
  bool esc_handed_ = false;  // the last character the poll handed out was an Esc
  KeyHook hook_ = nullptr;

  SessionLimits limits_;
  PauseClock pauses_;
  LinePace pace_;  // looked at before each step of an animation
  Random random_;
  board::BoardDir board_;
  OpenFiles files_;
  DoorChange door_change_;
  CheckFindings findings_{board_};
};

}  // namespace zelto::host
