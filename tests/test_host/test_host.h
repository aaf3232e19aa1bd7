// A scripted host for the plug-in: fills the same call table as the real
// host, runs the plug-in through PluginEntry, and keeps everything the
// plug-in can reach in memory where a test can set it up and look at it.
//
//   TestHost host;
//   host.Settings(kBoardSettings).File("zelto.dat") = Entries({"Alpha", "Beta"});
//   host.Keys("2", Key::Down).Empty(1000).Keys("\x11");
//   host.Run();
//   EXPECT_EQ(host.Text(6, 5, 6), " Alpha");
//
// Keys: characters come from HostPollKey; a Key (no character) is handed to
// the registered extended-key hook during a poll, which then answers 0.
// Empty(n) makes n polls find nothing. HostGetKey waits: it skips empty polls
// and answers 0 for a Key. Do(fn) runs fn the moment the key before it has
// been taken (or at the first poll, at the start of a script).
//
// When the script runs out (a poll, a wait for a key or an input field with
// nothing left), the host ends the run with PluginExit, so no test hangs.
//
// Screen: 80 x 25 cells of a character and a colour, cursor 1-based.
// HostGotoXY holds the cursor inside the screen (a column or row below 1
// counts as 1, beyond the edge as the edge). Printing past column 80 drops
// the characters; backspace (8) moves left, never past column 1.
// HostShowScreen clears the screen to blanks in colour 7.
//
// Trace: one line per call of an operation with an effect (files, output,
// keys taken, pauses, access, settings, locks), e.g. "GotoXY 6 5",
// "Print  Alpha", "WriteFile 640 1 at 1280", "LockFile 1", "JournalChange
// add 3" (every journal call is kept whole too: JournalCalls), "EntryIsOwn 2
// Alpha -> 1", "EntryStatus Alpha -> 1". Polls that find
// nothing and pure helpers (ToInt, IsDigit, CompareText, TextLength, Random)
// are not traced.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "call_table/host_services.h"

namespace test_host {

// Keys without a character, as the host hands them to the hook.
enum class Key : int16_t {
  F1 = 0x3B00,
  Home = 0x4700,
  Up = 0x4800,
  PgUp = 0x4900,
  Left = 0x4B00,
  Right = 0x4D00,
  End = 0x4F00,
  Down = 0x5000,
  PgDn = 0x5100,
  AltX = 0x2D00,  // a key the list knows nothing of
};

// Operations that can be told to fail.
enum class Op { Open, Seek, Read, Write, Lock, Journal };

// One call of HostJournalChange, as the host saw it.
struct JournalCall {
  int16_t change;      // kJournalAdd, kJournalDelete or kJournalEdit
  int16_t entry;
  std::string record;  // the 640 bytes passed (1,280 for an edit: before, after)
  std::string file;    // the name the handle was opened with
  bool lock_held;      // the file's lock was held at the call
};

using SettingList = std::vector<std::pair<std::string, std::string>>;

// A board laid out like the sample one: window at (5, 6), 10 rows.
extern const SettingList kBoardSettings;

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // --- The script ---------------------------------------------------------
  TestHost& Keys(std::string_view characters);
  TestHost& Keys(Key key);
  template <typename First, typename Second, typename... Rest>
  TestHost& Keys(First first, Second second, Rest... rest) {
    Keys(first);
    return Keys(second, rest...);
  }
  TestHost& Empty(int polls);
  TestHost& Do(std::function<void()> action);
  // The texts typed into the next input fields, one per field.
  TestHost& Inputs(std::initializer_list<std::string> texts);
  // The next input field is left as presented (Enter on the shown text).
  TestHost& KeepInput();
  // A lone Esc in the next input field: in a mode with kInputEscGivesUp it
  // ends the field with the empty text (and -1); else it is ignored, and
  // Enter follows. A typed text replaces what a field started from.
  TestHost& EscInput();

  // --- The world ----------------------------------------------------------
  TestHost& Settings(const SettingList& settings);
  TestHost& Setting(const std::string& key, const std::string& value);
  // The key is missing from the settings file.
  TestHost& Unset(const std::string& key);
  TestHost& AccessLevel(uint16_t level);
  TestHost& StartTime(int32_t seconds);
  // Results of the next HostRandom calls; after them, the seeded generator.
  TestHost& RandomValues(std::vector<int16_t> values);
  // The nth call of op from now (1: the next) fails, and the times - 1
  // calls after it.
  TestHost& Fail(Op op, int nth = 1, int times = 1);
  // Runs action right after the nth trace line from now that starts with
  // prefix has been recorded.
  TestHost& At(const std::string& prefix, int nth, std::function<void()> action);
  // What HostFormat stores for a null text ("" by the call table's contract;
  // a C library would store "(null)").
  TestHost& FormatNullAs(std::string text);
  // HostEntryIsOwn answers 1 for a record whose Name is one of names, 0 for
  // any other (by default, every one).
  TestHost& OwnEntries(std::set<std::string> names);
  // HostEntryStatus answers status (a kStatus... number) and line for a
  // record whose Name is name; kStatusNotChecked and no line for any other.
  TestHost& EntryStatus(const std::string& name, int16_t status, std::string line = "");
  // What HostReportEntry answers (by default kReportStored); every call is
  // kept whole (Reports) and traced as "ReportEntry 2 Alpha 1 text".
  TestHost& ReportAnswer(int16_t result);
  struct ReportCall {
    int16_t entry;
    std::string name;
    int16_t kind;
    std::string text;
    bool lock_held;
  };
  const std::vector<ReportCall>& Reports() const { return reports_; }
  // What HostConnectEntry answers to its look and to its go (by default
  // kConnectReady and kConnectBack); it stores the record's Number as the
  // address and is traced as "ConnectEntry Alpha 0 -> 0".
  TestHost& ConnectAnswers(int16_t look, int16_t go);
  // The board has no screen file of that name: HostShowScreen answers 0.
  TestHost& NoScreen(const std::string& name);
  // The contents of a file (created empty when missing).
  std::string& File(const std::string& name);
  bool HasFile(const std::string& name) const;
  // Another caller's change to a file: applied at once when no lock is held
  // on it, else as soon as the lock is released, as a real lock would make
  // the other node wait.
  void OtherNode(const std::string& name, std::function<void(std::string&)> edit);

  // --- The run ------------------------------------------------------------
  // Runs the plug-in once through PluginEntry; returns its result.
  int Run();
  int RunWithTable(const HostTable& table);
  // Runs fn (which calls plug-in routines directly) against this host, as if
  // inside a run; the plug-in's state is whatever the test left in it. False
  // when the plug-in ended (PluginExit) inside fn.
  bool Call(const std::function<void()>& fn);
  const HostTable& Table() const { return table_; }

  // --- What happened ------------------------------------------------------
  // Text of row (1-25) from column (1-80), length cells.
  std::string Text(int row, int column, int length) const;
  uint8_t Colour(int row, int column) const;
  int CursorColumn() const { return cursor_column_; }
  int CursorRow() const { return cursor_row_; }
  const std::vector<std::string>& Trace() const { return trace_; }
  // Trace lines that start with prefix.
  std::vector<std::string> Lines(std::string_view prefix) const;
  int Count(std::string_view prefix) const;
  // Position of the first trace line equal to line at or after from, or -1.
  int Find(std::string_view line, int from = 0) const;
  int64_t ClockMs() const { return clock_ms_; }
  bool ScriptRanOut() const { return script_ran_out_; }
  bool LockHeld() const { return lock_held_; }
  const std::vector<JournalCall>& JournalCalls() const { return journal_; }
  int OpenHandles() const;

  // Called by the table's operations.
  struct Impl;

 private:
  friend struct Impl;
  struct ScriptItem {
    enum Kind { kChar, kHook, kEmpty, kAction } kind;
    int value = 0;
    std::function<void()> action;
  };
  struct OpenFile {
    std::string name;
    int64_t position = 0;
    bool open = true;
  };
  struct Failure {
    Op op;
    int64_t from;
    int64_t to;
  };
  struct Trigger {
    std::string prefix;
    int remaining;
    std::function<void()> action;
  };
  struct Cell {
    char ch = ' ';
    uint8_t colour = 7;
  };

  void Record(std::string line);
  bool ShouldFail(Op op);
  void RunActions();
  [[noreturn]] void EndOfScript(const char* where);
  void Put(uint8_t ch);
  void ClearScreen();
  OpenFile* Handle(HostFile file);

  HostTable table_{};
  std::vector<ScriptItem> script_;
  size_t next_item_ = 0;
  struct Input {
    std::optional<std::string> typed;  // nullopt: Enter on the shown text
    bool esc = false;
  };
  std::vector<Input> inputs_;
  size_t next_input_ = 0;
  std::map<std::string, std::string> settings_;
  std::set<std::string> own_names_;
  std::map<std::string, std::pair<int16_t, std::string>> statuses_;
  int16_t report_answer_ = kReportStored;
  std::vector<ReportCall> reports_;
  int16_t connect_look_ = kConnectReady;
  int16_t connect_go_ = kConnectBack;
  std::set<std::string> missing_screens_;
  std::map<std::string, std::string> files_;
  std::vector<std::unique_ptr<OpenFile>> handles_;
  std::vector<Failure> failures_;
  std::map<Op, int64_t> calls_;
  std::vector<Trigger> triggers_;
  std::vector<std::pair<std::string, std::function<void(std::string&)>>> waiting_edits_;
  std::vector<int16_t> random_values_;
  uint32_t random_state_ = 1;
  std::string format_null_;
  uint16_t access_level_ = 0;
  int32_t start_time_ = 700000000;
  int64_t clock_ms_ = 0;
  HostKeyHook hook_ = nullptr;
  bool lock_held_ = false;
  bool script_ran_out_ = false;
  std::vector<std::string> trace_;
  std::vector<JournalCall> journal_;
  Cell screen_[kScreenRows][kScreenColumns];
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  uint8_t colour_ = 7;
};

// --- The entry file -------------------------------------------------------

inline constexpr size_t kRecordSize = 640;
inline constexpr size_t kFieldBytes = 80;

// One 640-byte record: up to eight fields in record order (Name, Skizzo,
// Number, HDSize, Nodes, Speed, Comment1, Comment2), each zero-padded to 80
// bytes; a field of 80 bytes or more fills its 80 bytes with no zero.
std::string Record(std::initializer_list<std::string> fields);
// Records with only a Name each ("" gives a blank record).
std::string Entries(std::initializer_list<std::string> names);
// The Name of every whole record of file ("" for a blank one; a Name with no
// zero in its 80 bytes comes out as 80 bytes).
std::vector<std::string> Names(const std::string& file);
// Field (0-7) of record (1-based) of file, up to its zero.
std::string Field(const std::string& file, int record, int field);

}  // namespace test_host
