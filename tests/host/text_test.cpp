// Number parsing and the two-directive format.
#include "board/settings_file.h"
#include "host/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::host {
namespace {

TEST(TextToInt, Table) {
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"", 0},        {"42", 42},         {"  17", 17},     {"\t9", 9},        {"-5", -5},
      {"+12", 12},    {"12abc", 12},      {"abc", 0},       {"- 5", 0},        {"1000", 1000},
      {"32767", 32767}, {"32768", -32768}, {"65536", 0},    {"65537", 1},      {"-32769", 32767},
      {"007", 7},     {"3 4", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(board::TextToInt(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(board::TextToInt(nullptr), 0);
}

std::string Expand(const char* format, const char* text) {
  std::string out;
  ExpandFormat(
      format, text, [&](std::string_view s) { out += s; }, [&](std::string_view s) { out += "<" + std::string(s) + ">"; });
  return out;
}

TEST(ExpandFormat, OnlyPercentSAndPercentPercent) {
  EXPECT_EQ(Expand(" %s", "Alpha"), " <Alpha>");
  EXPECT_EQ(Expand("%s", nullptr), "<>");
  EXPECT_EQ(Expand("100%%", "x"), "100%");
  EXPECT_EQ(Expand("%d %x %", "x"), "%d %x %");
  EXPECT_EQ(Expand("no directive", "x"), "no directive");
  // The text is never read as a format.
  EXPECT_EQ(Expand("%s", "%s%n%%"), "<%s%n%%>");
}

}  // namespace
}  // namespace zelto::host
