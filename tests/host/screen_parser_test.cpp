// The screen model's reader, case by case: screen_parser_cases.txt holds the
// cases (its head says how they are written), each a few feeds of bytes and
// the cells, cursor, colour and bytes gone out as they came that follow.
#include "host/terminal/screen_parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "board/cp437.h"

namespace zelto::host::screen {
namespace {

struct Case {
  std::string name;
  int line = 0;  // where it begins
  bool utf8 = true;
  bool erases_in_colour = false;
  std::vector<std::pair<int, std::string>> steps;  // each line of the case, and where it is
  std::string error;                               // the file could not be read as cases
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A quoted string's bytes, its escapes (\e \a \b \t \n \r \\ \" \xNN) read;
// at is moved past its closing quote. False when it is not one.
bool Quoted(std::string_view text, size_t& at, std::string& bytes) {
  if (at >= text.size() || text[at] != '"') return false;
  bytes.clear();
  for (++at; at < text.size(); ++at) {
    char ch = text[at];
    if (ch == '"') {
      ++at;
      return true;
    }
    if (ch == '\\') {
      if (++at == text.size()) return false;
      switch (text[at]) {
        case 'e': ch = '\x1b'; break;
        case 'a': ch = '\a'; break;
        case 'b': ch = '\b'; break;
        case 't': ch = '\t'; break;
        case 'n': ch = '\n'; break;
        case 'r': ch = '\r'; break;
        case '\\': ch = '\\'; break;
        case '"': ch = '"'; break;
        case 'x':
          if (at + 2 >= text.size()) return false;
          ch = static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
          at += 2;
          break;
        default:
          return false;
      }
    }
    bytes += ch;
  }
  return false;
}

std::string Printable(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char b : bytes) {
    if (b == 0x1B) out += "\\e";
    else if (b == '"' || b == '\\') out += std::string("\\") + static_cast<char>(b);
    else if (b < 0x20 || b >= 0x7F) {
      const char* hex = "0123456789abcdef";
      out += std::string("\\x") + hex[b >> 4] + hex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out + "\"";
}

std::vector<Case> ReadCases() {
  const std::string path = ZELTO_SOURCE_DIR "/tests/host/screen_parser_cases.txt";
  std::ifstream in(path);
  if (!in) return {Case{"CasesFile", 0, true, false, {}, "cannot read " + path}};
  std::vector<Case> cases;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string text = line.substr(start);
    if (text[0] == '!') {
      cases.push_back(Case{text.substr(1), number, true, false, {}, ""});
    } else if (cases.empty()) {
      return {Case{"CasesFile", number, true, false, {}, "a line before the first case"}};
    } else if (text == "cp437") {
      cases.back().utf8 = false;
    } else if (text == "erases-in-colour") {
      cases.back().erases_in_colour = true;
    } else {
      cases.back().steps.emplace_back(number, text);
    }
  }
  return cases;
}

// Tells, as the screen's writer would, which bytes go out as they came.
struct Passed : Parser::Events {
  const Parser* parser = nullptr;
  std::string bytes;
  bool cut = false;  // the token's start went out already
  void Token(bool pass, const Effect&) override {
    if (pass && !cut) bytes += parser->token();
    cut = false;
  }
  void Cut() override {
    if (!cut) bytes += parser->token();
    cut = true;
  }
  void More(char b) override {
    if (cut) bytes += b;
  }
};

std::string Colour(int colour) { return colour == kDefaultColour ? "default" : std::to_string(colour); }

std::string Describe(Attr attr) {
  if (attr == kUnknown) return "unknown";
  std::string out = "fg=" + Colour(Fg(attr)) + " bg=" + Colour(Bg(attr));
  if (attr & kBold) out += " bold";
  if (attr & kBlink) out += " blink";
  return out;
}

std::string Describe(const Cell& cell, bool utf8) {
  if (cell.attr == kUnknown) return "unknown";
  std::string ch;
  if (utf8) board::AppendUtf8(ch, cell.ch);
  else ch = std::string(1, static_cast<char>(cell.ch));
  return "= " + Printable(ch) + " " + Describe(cell.attr);
}

// "fg=N bg=N [bold] [blink]" or "unknown" (what Describe writes), read back
// so that both sides are written alike: the expectation as Describe writes it.
bool Normalised(std::string_view text, std::string& out) {
  if (text == "unknown") return out = "unknown", true;
  std::istringstream words{std::string(text)};
  std::string word;
  Attr attr = 0;
  bool fg = false, bg = false;
  auto colour = [](const std::string& value, int& c) {
    if (value == "default") return c = kDefaultColour, true;
    if (value.size() != 1 || value[0] < '0' || value[0] > '7') return false;
    return c = value[0] - '0', true;
  };
  while (words >> word) {
    int c = 0;
    if (word.starts_with("fg=") && colour(word.substr(3), c)) attr = static_cast<Attr>(attr | c), fg = true;
    else if (word.starts_with("bg=") && colour(word.substr(3), c)) attr = static_cast<Attr>(attr | c << 4), bg = true;
    else if (word == "bold") attr |= kBold;
    else if (word == "blink") attr |= kBlink;
    else return false;
  }
  if (!fg || !bg) return false;
  out = Describe(attr);
  return true;
}

bool Place(std::string_view text, size_t& at, int& col, int& row) {
  int n = 0;
  const int got = std::sscanf(std::string(text.substr(at)).c_str(), "%d,%d%n", &col, &row, &n);
  if (got != 2 || n == 0) return false;
  at += static_cast<size_t>(n);
  return true;
}

std::string_view Rest(std::string_view text, size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  return text.substr(at);
}

class ScreenParserCase : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenParserCase, ShowsWhatItsLinesExpect) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.error.empty()) << c.error << " (line " << c.line << ")";
  Parser parser(c.utf8);
  parser.SetErasesInColour(c.erases_in_colour);
  Passed passed;
  passed.parser = &parser;
  const Picture& picture = parser.picture();
  for (const auto& [number, text] : c.steps) {
    const std::string where = "screen_parser_cases.txt:" + std::to_string(number) + ": " + text;
    std::string bytes, expected;
    size_t at = 0;
    int col = 0, row = 0;
    if (text.starts_with("feed ")) {
      at = 5;
      ASSERT_TRUE(Quoted(text, at, bytes)) << where;
      for (unsigned char b : bytes) {
        if (parser.Lost()) passed.bytes += static_cast<char>(b);  // out as it is, as the writer sends it
        else parser.Byte(b, passed);
      }
    } else if (text.starts_with("?cell ")) {
      at = 6;
      ASSERT_TRUE(Place(text, at, col, row) && col >= 1 && col <= kColumns && row >= 1 && row <= kRows) << where;
      std::string_view rest = Rest(text, at);
      if (rest != "unknown") {
        at = text.size() - rest.size();
        ASSERT_TRUE(rest.starts_with("= ")) << where;
        at += 2;
        ASSERT_TRUE(Quoted(text, at, bytes)) << where;
        ASSERT_TRUE(Normalised(Rest(text, at), expected)) << where;
        expected = "= " + Printable(bytes) + " " + expected;
      } else {
        expected = "unknown";
      }
      EXPECT_EQ(Describe(picture.At(col, row), c.utf8), expected) << where;
    } else if (text.starts_with("?cursor ")) {
      const std::string_view rest = Rest(text, 8);
      std::string shown = "unknown";
      if (picture.CursorKnown())
        shown = std::to_string(picture.col) + "," + std::to_string(picture.row) + (picture.wrap ? " wrapping" : "");
      EXPECT_EQ(shown, rest) << where;
    } else if (text.starts_with("?pen ")) {
      ASSERT_TRUE(Normalised(Rest(text, 5), expected)) << where;
      EXPECT_EQ(Describe(picture.pen), expected) << where;
    } else if (text.starts_with("?passed ")) {
      at = 8;
      ASSERT_TRUE(Quoted(text, at, bytes)) << where;
      EXPECT_EQ(Printable(passed.bytes), Printable(bytes)) << where;
      passed.bytes.clear();
    } else if (text.starts_with("?reading ")) {
      at = 9;
      ASSERT_TRUE(Quoted(text, at, bytes)) << where;
      EXPECT_EQ(Printable(parser.InToken() ? parser.token() : ""), Printable(bytes)) << where;
    } else if (text == "?lost") {
      EXPECT_TRUE(parser.Lost()) << where;
    } else if (text == "?followed") {
      EXPECT_FALSE(parser.Lost()) << where;
    } else {
      FAIL() << where << ": not a line of a case";
    }
  }
}

std::string Identifier(const std::string& name) {
  std::string id;
  bool upper = true;
  for (char ch : name) {
    if (ch == '\'') continue;  // "the writer's" is one word
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      id += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      upper = false;
    } else {
      upper = true;
    }
  }
  return id;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenParserCase, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return Identifier(info.param.name); });

}  // namespace
}  // namespace zelto::host::screen
