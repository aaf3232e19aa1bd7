// The real zelto on a throw-away board, and what its screens look like.
//
// Board is a fresh temporary copy of a board directory (the tests' own
// fixture in tests/e2e/board, or the sample board), removed afterwards, so
// no test changes a checked-in file. Positions and colours come from the
// copy's zelto.ini, as zelto reads them.
#pragma once

#include "e2e/terminal.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// The eight fields of a record, in file order.
using Entry = std::array<std::string, 8>;
enum Field { kName, kSkizzo, kNumber, kHDSize, kNodes, kSpeed, kComment1, kComment2 };

// Where each field goes on the detail screen and the add form: the settings
// of its column and row, in record order.
struct FieldPlace {
  Field field;
  const char* x;
  const char* y;
};
inline constexpr FieldPlace kFieldPlaces[] = {
    {kName, "Name_X", "Name_Y"},           {kSkizzo, "Skizzo_X", "Skizzo_Y"},
    {kNumber, "Number_X", "Number_Y"},     {kHDSize, "HDSize_X", "HDSize_Y"},
    {kNodes, "Nodes_X", "Nodes_Y"},        {kSpeed, "Speed_X", "Speed_Y"},
    {kComment1, "Comment_X", "Comment_Y"}, {kComment2, "Comment2_X", "Comment2_Y"},
};

inline constexpr size_t kRecordSize = 640;
inline constexpr size_t kFieldSize = 80;

// Ten entries, Alpha to Juliet.
std::vector<Entry> TenEntries();
// The 640 bytes of a record.
std::string Record(const Entry& entry);

class Board {
 public:
  // The fixture board with these entries in its zelto.dat.
  static std::unique_ptr<Board> Fixture(const std::vector<Entry>& entries = TenEntries());
  // The sample board as checked in.
  static std::unique_ptr<Board> Sample();
  ~Board();

  const fs::path& Dir() const { return dir_; }
  fs::path File(const std::string& name) const { return dir_ / name; }
  std::string Read(const std::string& name) const;   // whole file, "" if missing
  void Write(const std::string& name, const std::string& bytes) const;

  // A numeric setting of zelto.ini (keys without regard to case), 0 if absent.
  int Setting(const std::string& key) const;
  // Sets a key of zelto.ini, replacing its line or adding one.
  void SetSetting(const std::string& key, const std::string& value) const;

  // The records of zelto.dat, blank ones included; a short tail is dropped.
  std::vector<Entry> Records() const;
  std::vector<std::string> Names() const;   // the Name of every record

 private:
  explicit Board(const fs::path& from);
  fs::path dir_;
};

// Keys as terminals send them.
namespace key {
inline constexpr const char* kUp = "\033[A";
inline constexpr const char* kDown = "\033[B";
inline constexpr const char* kRight = "\033[C";
inline constexpr const char* kLeft = "\033[D";
inline constexpr const char* kF1 = "\033OP";
inline constexpr const char* kEnter = "\r";
inline constexpr const char* kEsc = "\033";
}  // namespace key

// zelto on `board` in a terminal: --board DIR --utf8, then --time-scale 0
// unless `extra` names a time scale, then `extra`.
std::unique_ptr<Terminal> StartZelto(const Board& board, std::vector<std::string> extra = {},
                                     LaunchOptions options = {});

// What the list screen shows, by the board's settings.
class ListScreen {
 public:
  ListScreen(Terminal& term, const Board& board);
  // The Name on the window's row `row` (0 = the selected entry), trimmed.
  std::string NameOn(int row) const;
  std::string Selected() const { return NameOn(0); }
  // Waits until the selected entry is `name`.
  ::testing::AssertionResult WaitSelected(const std::string& name) const;
  // Waits for the list screen's own text and the selected entry `name`.
  ::testing::AssertionResult WaitShown(const std::string& name) const;
  // Every key typed so far has been dealt with: opens help and goes back
  // (help comes only after the keys before it), leaving the list on screen.
  ::testing::AssertionResult Sync() const;

  int x, y, lines, high, low;

 private:
  Terminal& term_;
};

// A board, zelto on it and its list screen: what nearly every test sets up.
// The board can be changed, or replaced, before Start.
struct Session {
  explicit Session(const std::vector<Entry>& entries = TenEntries());
  explicit Session(std::unique_ptr<Board> board);

  void Start(std::vector<std::string> extra = {});
  // Starts and waits for the list with `selected` on its first row.
  ::testing::AssertionResult StartOnList(std::vector<std::string> extra = {},
                                         const std::string& selected = "Alpha");
  // zelto.dat as it was when zelto started.
  bool EntryFileUnchanged() const { return board->Read("zelto.dat") == before; }

  std::unique_ptr<Board> board;
  std::string before;
  std::unique_ptr<Terminal> term;
  std::unique_ptr<ListScreen> list;
};

// Test fixtures over a Session on the fixture board of ten entries.
class E2e : public Session, public ::testing::Test {};
template <class Param>
class E2eWith : public Session, public ::testing::TestWithParam<Param> {};

// The fixture board's screen markers.
inline constexpr const char* kListTitle = "ZELTO FIXTURE LIST";
inline constexpr const char* kHelpTitle = "ZELTO FIXTURE HELP";
inline constexpr const char* kDetailTitle = "ZELTO FIXTURE DETAIL";
inline constexpr const char* kAddTitle = "ZELTO FIXTURE ADD";
inline constexpr const char* kFarewell = "Terminatin' .. i WILL be back ..";

// Names the cases of a parameterised test from a list, in order.
struct CaseNames {
  std::vector<std::string> names;
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return names.at(info.index);
  }
};

// A description as a test name: "PgDn from 4" becomes "PgDnFrom4".
std::string Identifier(std::string_view description);

// A DOOR32.SYS for a local caller (comm type 0: standard I/O) with this
// alias, level and real name.
std::string StdioDoor32Sys(const std::string& alias, int level, const std::string& real_name = "Real Name");

// True once something listens on the loopback port (read from the kernel's
// table, so no connection is made just to find out).
bool Listening(uint16_t port);

// The PC colour of a setting's attribute.
inline int Foreground(int attribute) { return attribute & 15; }
inline int Background(int attribute) { return (attribute >> 4) & 7; }

}  // namespace e2e
