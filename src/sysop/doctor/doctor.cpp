#include "sysop/doctor/doctor.h"

#include <climits>

#include "board/durable.h"
#include "board/write_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "board/check_results.h"
#include "board/record.h"
#include "board/screen_file.h"
#include "board/settings_file.h"

namespace zelto::sysop {
namespace {

// ---- the settings, as the door reads and uses them --------------------------

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 24;
constexpr int kWindowWidth = 70;          // the list window's three columns
constexpr int kRefusalLength = 39;        // the status line's longest text
constexpr int kFieldMax = 79;             // a field's text, without its zero
constexpr size_t kNumberRoom = 5;         // what the door keeps of a number: 4 characters
constexpr size_t kTextRoom = 30;          // and of EnterPEX: 29
constexpr std::uintmax_t kScreenMax = 1 << 20;  // the host sends no larger screen file

// What the door does with each key's number.
// kPlaceColumn and kPlaceRow are a column and a row that may be left out
// (the door then uses a place of its own).
enum class Kind {
  kColumn, kRow, kColour, kCount, kLength, kPause, kText, kLevel, kFind, kEditLevel, kSwitch,
  kPlaceColumn, kPlaceRow
};

struct KeyRule {
  std::string_view name;
  Kind kind;
};

// Every key the door reads, in its order.
constexpr KeyRule kKeys[] = {
    {"View_X_Pos", Kind::kColumn},   {"View_Y_Pos", Kind::kRow},       {"View_High", Kind::kColour},
    {"View_Low", Kind::kColour},     {"View_Lines", Kind::kCount},     {"Name_X", Kind::kColumn},
    {"Name_Y", Kind::kRow},          {"Skizzo_X", Kind::kColumn},      {"Skizzo_Y", Kind::kRow},
    {"Number_X", Kind::kColumn},     {"Number_Y", Kind::kRow},         {"HDSize_X", Kind::kColumn},
    {"HDSize_Y", Kind::kRow},        {"Nodes_X", Kind::kColumn},       {"Nodes_Y", Kind::kRow},
    {"Speed_X", Kind::kColumn},      {"Speed_Y", Kind::kRow},          {"Comment_X", Kind::kColumn},
    {"Comment_Y", Kind::kRow},       {"Comment2_X", Kind::kColumn},    {"Comment2_Y", Kind::kRow},
    {"Size_Name", Kind::kLength},    {"Size_Skizzo", Kind::kLength},   {"Size_Number", Kind::kLength},
    {"Size_HDSize", Kind::kLength},  {"Size_Nodes", Kind::kLength},    {"Size_Speed", Kind::kLength},
    {"Size_Comment1", Kind::kLength}, {"Size_Comment2", Kind::kLength}, {"Info_Delay", Kind::kPause},
    {"Info_Color", Kind::kColour},   {"EnterPEX", Kind::kText},        {"Status_X", Kind::kColumn},
    {"Status_Y", Kind::kRow},        {"Status_Color", Kind::kColour},  {"Del_Level", Kind::kLevel},
    {"Add_Level", Kind::kLevel},     {"Shure_X", Kind::kColumn},       {"Shure_Y", Kind::kRow},
    {"Info_Wait", Kind::kPause},     {"EnterX", Kind::kColumn},       {"Find_Length", Kind::kFind},
    {"Edit_Level", Kind::kEditLevel}, {"Own_Entries", Kind::kSwitch}, {"Del_Confirm", Kind::kSwitch},
    {"Show_Status", Kind::kSwitch},   {"Check_X", Kind::kPlaceColumn}, {"Check_Y", Kind::kPlaceRow},
    {"Report_Level", Kind::kEditLevel}, {"Connect_Level", Kind::kEditLevel}, {"Connect_Private", Kind::kSwitch},
};

// What a switch's value other than 0 or 1 leaves off.
std::string SwitchedOff(std::string_view key) {
  if (key == "Del_Confirm") return "deletes are not asked about";
  if (key == "Show_Status") return "callers see nothing of the checks";
  if (key == "Connect_Private") return "no caller is taken to a private address";
  return "callers cannot keep their own entries";
}
constexpr int kFindMax = 40;  // the longest text a find takes
constexpr int kFindPromptLength = 6;  // "Find: ", before the text

// The eight fields as the detail screen shows them and the add form takes
// them: a place and an input length each.
struct FieldPlace {
  std::string_view name;
  std::string_view x, y, size;
};
constexpr FieldPlace kFieldPlaces[] = {
    {"Name", "Name_X", "Name_Y", "Size_Name"},
    {"Skizzo", "Skizzo_X", "Skizzo_Y", "Size_Skizzo"},
    {"Number", "Number_X", "Number_Y", "Size_Number"},
    {"HDSize", "HDSize_X", "HDSize_Y", "Size_HDSize"},
    {"Nodes", "Nodes_X", "Nodes_Y", "Size_Nodes"},
    {"Speed", "Speed_X", "Speed_Y", "Size_Speed"},
    {"Comment1", "Comment_X", "Comment_Y", "Size_Comment1"},
    {"Comment2", "Comment2_X", "Comment2_Y", "Size_Comment2"},
};

constexpr std::array<std::string_view, 8> kColourNames = {"black", "blue",    "green", "cyan",
                                                          "red",   "magenta", "brown", "light grey"};

struct ScreenRule {
  std::string_view file;
  std::string_view shows;
  bool optional = false;  // a board may leave it out
};
constexpr ScreenRule kScreens[] = {
    {"list.ans", "the list screen"},
    {"listhelp.ans", "the help screen (F1)"},
    {"listinfo.ans", "the detail screen"},
    {"zeltodd.ans", "the add form"},
    {"zeltoed.ans", "the edit form", true},  // else the edit shows zeltodd.ans
};

struct Setting {
  bool set = false;
  std::string full;  // as the file has it
  std::string seen;  // what the door keeps of it
  int16_t value = 0;
  bool usable = false;  // set, a plain number, and not cut
};

bool StartsAsNumber(std::string_view text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

bool PlainNumber(std::string_view text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > digits && text.find_first_not_of(" \t", i) == std::string_view::npos;
}

class Doctor {
 public:
  explicit Doctor(const board::BoardDir& board) : board_(board) {}

  std::vector<std::string> Run() {
    Settings();
    Screens();
    WrittenFiles();
    Entries();
    if (const std::string note = board::LoadCheckResults(board_).note; !note.empty()) problems_.push_back(note);
    return std::move(problems_);
  }

 private:
  void Problem(std::string line) { problems_.push_back(std::move(line)); }
  void Ini(const std::string& line) { Problem("zelto.ini: " + line); }

  const Setting& Get(std::string_view key) const { return settings_.at(std::string(key)); }
  static std::string Shown(std::string_view key, const Setting& s) { return std::string(key) + " = " + s.full; }

  // ---- zelto.ini ------------------------------------------------------------

  void Settings() {
    const auto path = board_.Find("zelto.ini");
    if (!path) {
      Ini("not found in the board directory: every setting reads as 0, and nobody can add or delete");
      return;
    }
    if (struct stat planted {}; ::lstat(path->c_str(), &planted) == 0 && !S_ISREG(planted.st_mode) && !S_ISLNK(planted.st_mode)) {
      Problem("zelto.ini is not a regular file, which the door never reads: every setting reads as 0, and nobody can add "
              "or delete");
      return;
    }
    const board::SettingsFile file = board::SettingsFile::Load(*path);
    if (file.status() == board::SettingsFile::Status::kTooLarge) {
      Ini("larger than 64 KiB, so the door takes it as damaged: every setting reads as 0, and nobody can add or "
          "delete");
      return;
    }
    for (const KeyRule& key : kKeys) {
      Setting s;
      const size_t room = key.kind == Kind::kText ? kTextRoom : kNumberRoom;
      // Far more room than the door gives, to tell what the door cuts off.
      char full[1024] = "";
      s.set = file.Get(key.name, full, sizeof full);
      s.full = full;
      s.seen = s.full.substr(0, room - 1);
      s.value = board::TextToInt(s.seen.c_str());
      s.usable = s.set && s.full == s.seen && (key.kind == Kind::kText || PlainNumber(s.seen));
      settings_.emplace(std::string(key.name), s);
      OneSetting(key, s, room);
    }
    ListWindow();
    Fields();
    StatusLine();
  }

  void OneSetting(const KeyRule& key, const Setting& s, size_t room) {
    const std::string name(key.name);
    if (!s.set) {
      switch (key.kind) {
        case Kind::kFind:
        case Kind::kEditLevel:
        case Kind::kSwitch:
        case Kind::kPlaceColumn:
        case Kind::kPlaceRow: return;  // off, or the door's own place, as the sysop may want
        case Kind::kLevel:
          Ini(name + " is not set: nobody can " + (key.name == "Add_Level" ? "add" : "delete"));
          return;
        case Kind::kText: Ini(name + " is not set (an empty text)"); return;
        default: Ini(name + " is not set (reads as 0)"); return;
      }
    }
    if (s.full != s.seen) {
      Ini(Shown(key.name, s) + " is longer than " + std::to_string(room - 1) + " characters; the door reads " +
          s.seen);
      return;
    }
    if (key.kind == Kind::kText) return;
    if (!StartsAsNumber(s.seen)) {
      if (key.kind == Kind::kEditLevel)
        Ini(Shown(key.name, s) + (key.name == "Connect_Level"  ? " is not a number: nobody is taken to a board"
                                  : key.name == "Report_Level" ? " is not a number: nobody can report an entry"
                                                               : " is not a number: nobody can edit every entry"));
      else if (key.kind == Kind::kSwitch)
        Ini(Shown(key.name, s) + " is not 0 or 1: " + SwitchedOff(key.name));
      else if (key.kind == Kind::kLevel)
        Ini(Shown(key.name, s) + " is not a number: nobody can " + (key.name == "Add_Level" ? "add" : "delete"));
      else
        Ini(Shown(key.name, s) + " is not a number (reads as 0)");
      return;
    }
    if (!PlainNumber(s.seen)) {
      Ini(Shown(key.name, s) + " is not a plain number (reads as " + std::to_string(s.value) + ")");
      return;
    }
    const int v = s.value;
    switch (key.kind) {
      case Kind::kColumn:
      case Kind::kPlaceColumn:
        if (v < 1 || v > kScreenColumns) Ini(Shown(key.name, s) + " is off the screen (columns 1 to 80)");
        break;
      case Kind::kRow:
      case Kind::kPlaceRow:
        if (v < 1 || v > kScreenRows) Ini(Shown(key.name, s) + " is off the screen (rows 1 to 24)");
        break;
      case Kind::kColour:
        if (v < 0 || v > 255) {
          Ini(Shown(key.name, s) + " is not a colour (0 to 255)");
        } else if ((v & 0x0F) == ((v >> 4) & 0x07)) {
          const std::string colour(kColourNames[static_cast<size_t>(v & 0x07)]);
          Ini(Shown(key.name, s) + " is " + colour + " on " + colour + ": its text cannot be seen");
        }
        break;
      case Kind::kCount:
        if (v < 1) Ini(Shown(key.name, s) + ": the list window shows no entry");
        break;
      case Kind::kLength: {
        const std::string field(key.name.substr(5));  // after "Size_"
        if (v < 1) Ini(Shown(key.name, s) + ": the add form takes no " + field);
        else if (v > kFieldMax) Ini(Shown(key.name, s) + ": a field holds at most 79 characters");
        break;
      }
      case Kind::kSwitch:
        if (v != 0 && v != 1) Ini(Shown(key.name, s) + " is not 0 or 1: " + SwitchedOff(key.name));
        break;
      case Kind::kFind:
        if (v < 0) Ini(Shown(key.name, s) + " is below 0: find is off");
        else if (v > kFindMax) Ini(Shown(key.name, s) + ": a find takes at most 40 characters");
        break;
      default: break;
    }
  }

  // A number that is set, plain, and within range, for the checks of
  // several keys together; nothing when its own line has said what is wrong.
  std::optional<int> Usable(std::string_view key, int lowest, int highest) const {
    const Setting& s = Get(key);
    if (!s.usable || s.value < lowest || s.value > highest) return std::nullopt;
    return s.value;
  }

  void ListWindow() {
    const auto x = Usable("View_X_Pos", 1, kScreenColumns);
    const auto y = Usable("View_Y_Pos", 1, kScreenRows);
    const auto lines = Usable("View_Lines", 1, INT16_MAX);
    if (x && *x + kWindowWidth - 1 > kScreenColumns)
      Ini("the list window (70 columns from View_X_Pos = " + std::to_string(*x) + ") runs past column 80");
    if (y && lines && *y + *lines - 1 > kScreenRows)
      Ini("the list window (View_Lines = " + std::to_string(*lines) + " rows from View_Y_Pos = " +
          std::to_string(*y) + ") runs past row 24");
  }

  void Fields() {
    struct Span {
      std::string_view name;
      int row, first, last;
    };
    std::vector<Span> spans;
    for (const FieldPlace& field : kFieldPlaces) {
      const auto x = Usable(field.x, 1, kScreenColumns);
      const auto y = Usable(field.y, 1, kScreenRows);
      const auto size = Usable(field.size, 1, kFieldMax);
      if (!x || !y || !size) continue;
      const int last = *x + *size - 1;
      if (last > kScreenColumns)
        Ini("the add form's " + std::string(field.name) + " (" + std::string(field.size) + " = " +
            std::to_string(*size) + " from " + std::string(field.x) + " = " + std::to_string(*x) +
            ") runs past column 80");
      for (const Span& other : spans) {
        if (other.row == *y && other.first <= last && *x <= other.last)
          Ini("the " + std::string(other.name) + " and " + std::string(field.name) + " fields overlap on row " +
              std::to_string(*y) + " (columns " + std::to_string(other.first) + "-" + std::to_string(other.last) +
              " and " + std::to_string(*x) + "-" + std::to_string(last) + ")");
      }
      spans.push_back({field.name, *y, *x, last});
    }
  }

  void StatusLine() {
    const auto x = Usable("Status_X", 1, kScreenColumns);
    if (x && *x + kRefusalLength - 1 > kScreenColumns)
      Ini("the status line's refusal (39 characters from Status_X = " + std::to_string(*x) +
          ") runs past column 80");
    // The find's prompt and the text typed after it.
    const auto find = Usable("Find_Length", 1, kFindMax);
    if (x && find && *x + kFindPromptLength + *find - 1 > kScreenColumns)
      Ini("the find's prompt and text (" + std::to_string(kFindPromptLength + *find) + " characters, Find_Length = " +
          std::to_string(*find) + ", from Status_X = " + std::to_string(*x) + ") run past column 80");
  }

  // ---- the screen files -----------------------------------------------------

  void Screens() {
    for (const ScreenRule& screen : kScreens) {
      const std::string file(screen.file);
      const auto path = board_.Find(screen.file);
      if (!path && screen.optional) continue;
      if (!path) {
        Problem(file + ": missing (" + std::string(screen.shows) + " shows nothing)");
        continue;
      }
      std::error_code error;
      const auto size = std::filesystem::file_size(*path, error);
      if (!error && size > kScreenMax) {
        Problem(file + ": larger than 1 MiB, so it is not sent");
        continue;
      }
      const auto content = board::ReadScreenFile(*path);
      if (error || !content) Problem(file + ": cannot be read");
      else if (board::ScreenContent(*content).empty()) Problem(file + ": empty (" + std::string(screen.shows) + " shows nothing)");
    }
  }

  // ---- the files zelto writes ---------------------------------------------------

  // A link there is refused by every writer, and a file of another user's
  // than the directory's (root's, after a command run from a root shell)
  // keeps the door, run as the directory's owner, from writing it.
  void WrittenFiles() {
    struct stat dir {};
    if (::stat(board_.root().c_str(), &dir) != 0) return;
    for (const std::string_view name : {"zelto.dat", "zelto.log", "zelto.chk", "zelto.chk.lock", "zelto.wal"}) {
      const auto path = board_.Find(name);
      struct stat file {};
      if (!path || ::lstat(path->c_str(), &file) != 0) continue;
      const std::string shown = path->filename().string();
      if (S_ISLNK(file.st_mode))
        Problem(shown + ": a symbolic link, which zelto never opens: make it a plain file of the board directory");
      else if (!S_ISREG(file.st_mode))
        Problem(shown + " is not a regular file, which zelto never opens: make it a plain file of the board directory");
      else if (file.st_nlink > 1 && name != "zelto.chk" && name != "zelto.chk.lock")
        Problem(board::OpenError(shown, board::kHardLinked));
      else if (file.st_uid != dir.st_uid)
        Problem(shown + ": belongs to " + board::UserName(file.st_uid) + ", the board directory to " + board::UserName(dir.st_uid) +
                ": a door run as " + board::UserName(dir.st_uid) + " may not write it");
    }
  }

  // ---- zelto.dat --------------------------------------------------------------

  void Entries() {
    const auto path = board_.Find("zelto.dat");
    if (!path) {
      if (::access(board_.root().c_str(), W_OK) != 0)
        Problem("zelto.dat: missing, and the board directory is not writable, so the door cannot create it");
      return;
    }
    struct stat planted {};
    if (::lstat(path->c_str(), &planted) == 0 && !S_ISREG(planted.st_mode)) return;  // told above
    const board::Fd opened(board::OpenFile(*path, O_RDONLY));
    if (!opened.ok() && (errno == board::kHardLinked)) return;  // told above
    std::ifstream in;
    if (opened.ok()) in.open("/proc/self/fd/" + std::to_string(opened.get()), std::ios::binary);
    if (!in) {
      Problem("zelto.dat: cannot be read");
      return;
    }
    if (::access(path->c_str(), W_OK) != 0) Problem("zelto.dat: not writable by this user: adds and deletes fail");
    std::error_code size_error;
    if (const uintmax_t size = std::filesystem::file_size(*path, size_error); !size_error && size > INT32_MAX) {
      Problem("zelto.dat: " + std::to_string(size) +
              " bytes, more than any list of entries holds: damaged, and the door and the commands refuse it");
      return;
    }
    if (board::HasPendingChange(board_))
      Problem("zelto.wal: a change cut short by a crash waits to be finished by a user who can write zelto.dat");
    uintmax_t bytes = 0;
    int64_t records = 0, live = 0, hidden = 0;
    std::optional<int64_t> first_blank;
    std::vector<int64_t> damaged;
    board::Record::Bytes buffer;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
      bytes += buffer.size();
      ++records;
      const board::Record record(buffer);
      if (record.IsBlank()) {
        if (!first_blank) first_blank = records;
        continue;
      }
      if (first_blank) ++hidden;
      else ++live;
      for (board::Field field : board::kFields)
        if (record.Text(field).size() > kFieldMax) {
          damaged.push_back(records);
          break;
        }
    }
    bytes += static_cast<uintmax_t>(in.gcount());
    if (bytes % board::kRecordSize != 0)
      Problem("zelto.dat: " + std::to_string(bytes) + " bytes is not a whole number of 640-byte records; the last " +
              std::to_string(bytes % board::kRecordSize) + " bytes are ignored");
    if (hidden > 0)
      Problem("zelto.dat: slot " + std::to_string(*first_blank) + " is blank, so the " + std::to_string(hidden) +
              (hidden == 1 ? " entry" : " entries") + " after it never show");
    if (live > board::kEntryCapacity)
      Problem("zelto.dat: " + std::to_string(live) + " entries; the list shows the first " +
              std::to_string(board::kEntryCapacity));
    if (!damaged.empty()) {
      std::string which;
      for (size_t i = 0; i < damaged.size() && i < 10; ++i) which += (i ? ", " : "") + std::to_string(damaged[i]);
      if (damaged.size() > 10) which += " and " + std::to_string(damaged.size() - 10) + " more";
      Problem("zelto.dat: fields without an end (damaged) in " +
              std::string(damaged.size() == 1 ? "record " : "records ") + which);
    }
  }

  const board::BoardDir& board_;
  std::map<std::string, Setting> settings_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> DiagnoseBoard(const board::BoardDir& board) { return Doctor(board).Run(); }

}  // namespace zelto::sysop
