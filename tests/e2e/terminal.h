// A program run in a pseudo-terminal and read back through libvterm.
//
// Terminal starts a program under forkpty, feeds everything it writes into a
// libvterm screen (and keeps the raw bytes), types keys into it and answers
// questions about the screen: what a row reads, in which PC colour. Waits are
// bounded by generous deadlines that only guard against hangs; a wait that
// runs out fails with a dump of the screen. The child is killed and reaped
// when the Terminal goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

using namespace std::chrono_literals;

// How long a wait may last before the test gives up: long enough for a
// sanitizer build on a busy machine, short enough to report a hang.
inline constexpr std::chrono::milliseconds kDeadline = 15s;

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(): code is its status
  int code = -1;
  int signal = 0;       // ended by this signal
  bool operator==(const ExitStatus&) const = default;
};
std::string Describe(const ExitStatus& status);
void PrintTo(const ExitStatus& status, std::ostream* os);
inline ExitStatus Exited(int code) { return {true, code, 0}; }

struct LaunchOptions {
  std::vector<std::string> args;                           // after argv[0]
  std::string cwd;                                         // empty: ours
  std::map<std::string, std::optional<std::string>> env;   // over ours; nullopt unsets
  int rows = 24;
  int cols = 80;
  // The terminal shows code page 437 (what --cp437 sends): each byte from
  // 128 up is that code page's glyph.
  bool cp437 = false;
};

// One cell of the screen. fg and bg are PC text colours: 0 to 15 and 0 to 7.
struct Cell {
  std::string text;  // UTF-8, " " for an empty cell
  int fg = 7;
  int bg = 0;
  bool blink = false;
  // The terminal's own background, which no output chose (bg then reads 0).
  bool default_bg = true;
};

// A libvterm screen fed with a program's output.
class Screen {
 public:
  Screen(int rows, int cols);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void Feed(std::string_view bytes);
  // Where the terminal sends its replies (to a status query, say).
  void SetReplyFd(int* fd);

  // 1-based columns and rows.
  Cell CellAt(int col, int row) const;
  // The cell exactly as the terminal holds it (characters, colours as the
  // terminal's default or a colour number, every attribute), as a text for
  // comparing two screens; an erased cell reads as one holding a blank.
  std::string Exact(int col, int row) const;
  // The cell holds the same on both screens, as Exact would compare it.
  bool SameCell(const Screen& other, int col, int row) const;
  std::string Text(int col, int row, int length) const;
  std::string Row(int row) const;                // whole row, trailing blanks dropped
  bool Contains(std::string_view text) const;
  std::pair<int, int> Cursor() const;            // (column, row)
  std::string Dump() const;                      // every row, numbered
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

 private:
  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// A code page 437 stream as a terminal of that code page shows it, in the
// UTF-8 the emulator takes.
std::string Cp437AsUtf8(std::string_view cp437);

// Plays `bytes` into a fresh screen one byte at a time and returns the
// values that `watch` gives, each run of equal values kept once: how a
// place on the screen changed over the output, whatever the timing.
std::vector<std::string> Replay(std::string_view bytes, int rows, int cols,
                                const std::function<std::string(const Screen&)>& watch);

class Terminal {
 public:
  Terminal(const std::string& program, const LaunchOptions& options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Writes bytes to the program, as typed.
  void Type(std::string_view keys);

  // Reads whatever output arrives within `span` into the screen.
  void Pump(std::chrono::milliseconds span);

  // Pumps output until `done` holds. Fails (with the screen) at the deadline.
  ::testing::AssertionResult WaitUntil(const std::function<bool()>& done,
                                       std::string_view what,
                                       std::chrono::milliseconds deadline = kDeadline);
  // Waits until `text` stands anywhere on the screen.
  ::testing::AssertionResult WaitForText(std::string_view text,
                                         std::chrono::milliseconds deadline = kDeadline);
  // Waits until the screen reads `text` at (col, row), 1-based.
  ::testing::AssertionResult WaitForTextAt(int col, int row, std::string_view text,
                                           std::chrono::milliseconds deadline = kDeadline);
  // Waits until no output has come for `quiet` (bounded by the deadline).
  void WaitForQuiet(std::chrono::milliseconds quiet);

  // Waits for the program to end (reading its last output). nullopt if it
  // is still running at the deadline.
  std::optional<ExitStatus> WaitExit(std::chrono::milliseconds deadline = kDeadline);

  // The caller hangs up: closes our end of the line.
  void HangUp();
  // Sends the program a signal.
  void Signal(int signo);

  bool Running();
  int Pid() const { return pid_; }
  int MasterFd() const { return master_; }

  // The screen as the program drew it so far.
  const Screen& screen() const { return screen_; }
  Cell CellAt(int col, int row) const { return screen_.CellAt(col, row); }
  std::string Text(int col, int row, int length) const { return screen_.Text(col, row, length); }
  std::string Row(int row) const { return screen_.Row(row); }
  bool Contains(std::string_view text) const { return screen_.Contains(text); }
  std::pair<int, int> Cursor() const { return screen_.Cursor(); }
  std::string Dump() const { return screen_.Dump(); }
  int Rows() const { return screen_.Rows(); }
  int Cols() const { return screen_.Cols(); }

  // Every byte the program wrote so far.
  const std::string& Output() const { return output_; }

 private:
  bool ReadAvailable();  // false once the line is closed
  void Reap(bool wait);

  Screen screen_;
  bool cp437_ = false;
  int pid_ = -1;
  int master_ = -1;
  bool eof_ = false;
  std::optional<ExitStatus> status_;
  std::string output_;
};

// A program run with plain pipes (no terminal) to its end.
struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};
Captured RunCaptured(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds deadline = kDeadline);
// The same with `input` on its standard input.
Captured RunCaptured(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     std::chrono::milliseconds deadline = kDeadline);

// The cells a UTF-8 text takes (one per character).
int CellCount(std::string_view text);

// Trailing blanks removed.
std::string TrimRight(std::string text);

}  // namespace e2e
