#include "e2e/zelto_session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

std::string Trim(std::string text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

bool SameKey(std::string a, std::string b) {
  auto lower = [](std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  lower(a);
  lower(b);
  return a == b;
}

// The key of a "Key = Value" line, or "" for a comment, section or blank line.
std::string KeyOf(const std::string& line) {
  std::string text = Trim(line);
  if (text.empty() || text[0] == ';' || text[0] == '#' || text[0] == '[') return "";
  size_t eq = text.find('=');
  return eq == std::string::npos ? "" : Trim(text.substr(0, eq));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<Entry> TenEntries() {
  const char* names[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo",
                         "Foxtrot", "Golf", "Hotel", "India", "Juliet"};
  std::vector<Entry> entries;
  int n = 0;
  for (const char* name : names) {
    ++n;
    std::string s = std::to_string(n);
    entries.push_back({name, "Sysop " + s, "+1-555-010" + s, s + "0 MB", s, "14400",
                       "Comment one of " + std::string(name), "Comment two of " + s});
  }
  return entries;
}

std::string Record(const Entry& entry) {
  std::string record(kRecordSize, '\0');
  for (size_t f = 0; f < entry.size(); ++f)
    record.replace(f * kFieldSize, std::min(entry[f].size(), kFieldSize - 1), entry[f]);
  record.resize(kRecordSize);
  return record;
}

std::string StdioDoor32Sys(const std::string& alias, int level, const std::string& real_name) {
  return "0\r\n0\r\n38400\r\nTest BBS\r\n7\r\n" + real_name + "\r\n" + alias + "\r\n" + std::to_string(level) +
         "\r\n60\r\n1\r\n1\r\n";
}

bool Listening(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(wanted) && state == "0A") return true;
  }
  return false;
}

std::string Identifier(std::string_view description) {
  std::string name;
  bool upper = true;
  for (char c : description) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

// ---- Board ---------------------------------------------------------------

Board::Board(const fs::path& from) {
  std::string pattern = (fs::temp_directory_path() / "zelto-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  fs::copy(from, dir_, fs::copy_options::recursive);
}

Board::~Board() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::unique_ptr<Board> Board::Fixture(const std::vector<Entry>& entries) {
  std::unique_ptr<Board> board(new Board(fs::path(ZELTO_SOURCE_DIR) / "tests/e2e/board"));
  std::string data;
  for (const Entry& entry : entries) data += Record(entry);
  board->Write("zelto.dat", data);
  return board;
}

std::unique_ptr<Board> Board::Sample() {
  return std::unique_ptr<Board>(new Board(fs::path(ZELTO_SOURCE_DIR) / "board"));
}

std::string Board::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Board::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

int Board::Setting(const std::string& key) const {
  for (const std::string& line : Lines(Read("zelto.ini"))) {
    if (!SameKey(KeyOf(line), key)) continue;
    std::string value = Trim(line.substr(line.find('=') + 1));
    return std::atoi(value.c_str());
  }
  return 0;
}

void Board::SetSetting(const std::string& key, const std::string& value) const {
  std::string text;
  bool found = false;
  for (const std::string& line : Lines(Read("zelto.ini"))) {
    if (SameKey(KeyOf(line), key)) {
      text += key + " = " + value + "\n";
      found = true;
    } else {
      text += line + "\n";
    }
  }
  if (!found) text += key + " = " + value + "\n";
  Write("zelto.ini", text);
}

std::vector<Entry> Board::Records() const {
  std::string data = Read("zelto.dat");
  std::vector<Entry> records;
  for (size_t at = 0; at + kRecordSize <= data.size(); at += kRecordSize) {
    Entry entry;
    for (size_t f = 0; f < entry.size(); ++f)
      entry[f] = data.substr(at + f * kFieldSize, kFieldSize).c_str();
    records.push_back(entry);
  }
  return records;
}

std::vector<std::string> Board::Names() const {
  std::vector<std::string> names;
  for (const Entry& entry : Records()) names.push_back(entry[kName]);
  return names;
}

// ---- zelto ---------------------------------------------------------------

std::unique_ptr<Terminal> StartZelto(const Board& board, std::vector<std::string> extra,
                                     LaunchOptions options) {
  options.args = {"--board", board.Dir().string(), "--utf8"};
  if (std::find(extra.begin(), extra.end(), "--time-scale") == extra.end())
    extra.insert(extra.begin(), {"--time-scale", "0"});
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  options.env.emplace("TERM", "xterm");
  return std::make_unique<Terminal>(ZELTO_BINARY, options);
}

Session::Session(const std::vector<Entry>& entries) : Session(Board::Fixture(entries)) {}

Session::Session(std::unique_ptr<Board> from) : board(std::move(from)) {}

void Session::Start(std::vector<std::string> extra) {
  before = board->Read("zelto.dat");
  term = StartZelto(*board, std::move(extra));
  list = std::make_unique<ListScreen>(*term, *board);
}

::testing::AssertionResult Session::StartOnList(std::vector<std::string> extra,
                                                const std::string& selected) {
  Start(std::move(extra));
  return list->WaitShown(selected);
}

ListScreen::ListScreen(Terminal& term, const Board& board)
    : x(board.Setting("View_X_Pos")),
      y(board.Setting("View_Y_Pos")),
      lines(board.Setting("View_Lines")),
      high(board.Setting("View_High")),
      low(board.Setting("View_Low")),
      term_(term) {}

std::string ListScreen::NameOn(int row) const {
  return TrimRight(term_.Text(x + 1, y + row, 24));
}

::testing::AssertionResult ListScreen::WaitSelected(const std::string& name) const {
  return term_.WaitUntil([&] { return Selected() == name; }, "\"" + name + "\" selected");
}

::testing::AssertionResult ListScreen::WaitShown(const std::string& name) const {
  return term_.WaitUntil([&] { return term_.Contains(kListTitle) && Selected() == name; },
                         "the list with \"" + name + "\" selected");
}

::testing::AssertionResult ListScreen::Sync() const {
  term_.Type(key::kF1);
  if (auto shown = term_.WaitForText(kHelpTitle); !shown) return shown;
  term_.Type(key::kEnter);
  return term_.WaitUntil(
      [&] { return term_.Contains(kListTitle) && !term_.Contains(kHelpTitle); },
      "the list after help");
}

}  // namespace e2e
