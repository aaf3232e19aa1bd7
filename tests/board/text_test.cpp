#include "board/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::board {
namespace {

struct Case {
  const char* what;
  std::string in;
  std::string stored;  // CP437 bytes
  TextCounts counts;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class FromUtf8 : public testing::TestWithParam<Case> {};

TEST_P(FromUtf8, StoresWhatTheBoardCanHold) {
  const Case& c = GetParam();
  TextCounts counts;
  EXPECT_EQ(FieldFromUtf8(c.in, counts).view(), c.stored);
  EXPECT_EQ(counts, c.counts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromUtf8,
    testing::Values(
        Case{"ascii", "Alpha BBS", "Alpha BBS", {}},
        Case{"cp437_letters", "Caf\xC3\xA9 \xC3\x84rger \xE2\x95\x94\xE2\x95\x90", "Caf\x82 \x8Erger \xC9\xCD", {}},
        Case{"lacking_in_cp437", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80", "?quoted? ?", {0, 3, 0, 0}},
        Case{"controls", "a\tb\r\nc\x7F" "d", "a b  c d", {0, 0, 4, 0}},
        Case{"nul", std::string("a\0b", 3), "a b", {0, 0, 1, 0}},
        Case{"exactly_79", std::string(79, 'x'), std::string(79, 'x'), {}},
        Case{"80_is_shortened", std::string(80, 'x'), std::string(79, 'x'), {1, 0, 0, 0}},
        Case{"never_splits_a_character", std::string(78, 'x') + "\xC3\xA9\xC3\xA9", std::string(78, 'x') + "\x82", {1, 0, 0, 0}},
        Case{"stray_continuation", "a\x80" "b", "a?b", {0, 0, 0, 1}},
        Case{"cut_sequence_is_one", "a\xE2\x95" "b", "a?b", {0, 0, 0, 1}},
        Case{"cut_at_end", "a\xF0\x9F\x98", "a?", {0, 0, 0, 1}},
        Case{"overlong_slash", "a\xC0\xAF" "b", "a??b", {0, 0, 0, 2}},
        Case{"surrogate", "\xED\xA0\x80", "???", {0, 0, 0, 3}},
        Case{"latin1_bytes", "Caf\xE9!", "Caf?!", {0, 0, 0, 1}},
        Case{"nbsp_is_ff", "a\xC2\xA0" "b", "a\xFF" "b", {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FromCp437, OnlyControlsAndLengthChange) {
  TextCounts counts;
  EXPECT_EQ(FieldFromCp437("Caf\x82\x01\x7F", counts).view(), "Caf\x82  ");
  EXPECT_EQ(FieldFromCp437(std::string(40, '\xDB'), counts, 30).view(), std::string(30, '\xDB'));
  EXPECT_EQ(counts, (TextCounts{1, 0, 2, 0}));
}

TEST(FromUtf8, LimitCutsShorter) {
  TextCounts counts;
  EXPECT_EQ(FieldFromUtf8(std::string(40, 'n'), counts, 30).view(), std::string(30, 'n'));
  EXPECT_EQ(counts.shortened, 1u);
}

TEST(ToUtf8, EveryByteComesBackThroughTheBoard) {
  // Each byte a field can hold (all but the controls) goes out as UTF-8 and
  // back in unchanged.
  std::string all;
  for (int b = 0x20; b < 0x100; ++b)
    if (b != 0x7F) all += static_cast<char>(b);
  const std::string utf8 = FieldToUtf8(all);
  EXPECT_TRUE(IsUtf8(utf8));
  std::string back;
  for (size_t at = 0; at < all.size(); at += kFieldTextMax) {
    TextCounts counts;
    const std::string part = all.substr(at, kFieldTextMax);
    EXPECT_EQ(FieldFromUtf8(FieldToUtf8(part), counts).view(), part);
    EXPECT_EQ(counts, TextCounts{});
  }
  EXPECT_EQ(FieldToUtf8("\x01\x7F"), "\xE2\x98\xBA\xE2\x8C\x82");  // a damaged field's controls as pictures
}

TEST(IsUtf8, TellsWellFormedFromNot) {
  EXPECT_TRUE(IsUtf8("plain"));
  EXPECT_TRUE(IsUtf8("\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsUtf8("\x82"));         // a CP437 letter
  EXPECT_FALSE(IsUtf8("a\xFF"));
  EXPECT_FALSE(IsUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace zelto::board
