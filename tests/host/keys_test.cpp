// The key decoder: what the plug-in's poll and its extended-key hook get for
// the bytes a terminal sends.
#include "host/terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::host {

void PrintTo(const Keypress& key, std::ostream* os) {
  if (key.code != 0) {
    *os << "key 0x" << std::hex << (key.code & 0xFFFF) << std::dec;
    return;
  }
  *os << "chars \"";
  for (unsigned char c : key.chars) {
    if (c < 0x20 || c >= 0x7F) *os << "\\x" << std::hex << int(c) << std::dec;
    else *os << c;
  }
  *os << '"';
}

namespace {

Keypress C(std::string chars) { return Keypress{std::move(chars), 0}; }
Keypress K(int code) { return Keypress{"", static_cast<int16_t>(code)}; }

std::vector<Keypress> Decode(const std::vector<std::string>& chunks, bool expire = false,
                             bool lone_lf_is_enter = true) {
  KeyDecoder decoder(lone_lf_is_enter);
  for (const std::string& chunk : chunks) decoder.Feed(chunk);
  if (expire) decoder.Expire();
  std::vector<Keypress> keys;
  Keypress key;
  while (decoder.Next(key)) keys.push_back(key);
  return keys;
}

struct Case {
  const char* what;
  std::vector<std::string> chunks;  // bytes arriving together, chunk by chunk
  std::vector<Keypress> keys;
};

TEST(KeyDecoder, SequencesOfCommonTerminals) {
  const Case cases[] = {
      {"xterm Home", {"\x1b[H"}, {K(0x4700)}},
      {"VT220/PuTTY Home", {"\x1b[1~"}, {K(0x4700)}},
      {"rxvt Home", {"\x1b[7~"}, {K(0x4700)}},
      {"application Home", {"\x1bOH"}, {K(0x4700)}},
      {"xterm End", {"\x1b[F"}, {K(0x4F00)}},
      {"VT220 End", {"\x1b[4~"}, {K(0x4F00)}},
      {"SyncTERM End", {"\x1b[K"}, {K(0x4F00)}},
      {"PgUp", {"\x1b[5~"}, {K(0x4900)}},
      {"SyncTERM PgUp", {"\x1b[V"}, {K(0x4900)}},
      {"PgDn", {"\x1b[6~"}, {K(0x5100)}},
      {"SyncTERM PgDn", {"\x1b[U"}, {K(0x5100)}},
      {"xterm F1", {"\x1bOP"}, {K(0x3B00)}},
      {"PuTTY F1", {"\x1b[11~"}, {K(0x3B00)}},
      {"Linux console F1", {"\x1b[[A"}, {K(0x3B00)}},
      {"application Up", {"\x1bOA"}, {K(0x4800)}},
      {"application Down", {"\x1bOB"}, {K(0x5000)}},
      {"application Right", {"\x1bOC"}, {K(0x4D00)}},
      {"application Left", {"\x1bOD"}, {K(0x4B00)}},
      {"Delete", {"\x1b[3~"}, {K(0x5300)}},
      {"F5 is a key, not '1' '5' '~'", {"\x1b[15~"}, {K(0x3F00)}},
      // Keys with Ctrl, Alt or Shift held are the keys themselves
      {"Ctrl-Up is Up, not '1' then 'A'", {"\x1b[1;5A"}, {C("\x1b[A")}},
      {"Shift-Down is Down", {"\x1b[1;2B"}, {C("\x1b[B")}},
      {"Ctrl-Home", {"\x1b[1;5H"}, {K(0x4700)}},
      {"Alt-PgDn", {"\x1b[6;3~"}, {K(0x5100)}},
      {"Ctrl-F5", {"\x1b[15;5~"}, {K(0x3F00)}},
      {"Shift-F1 (xterm)", {"\x1b[1;2P"}, {K(0x3B00)}},
      {"Ctrl-F1, old xterm", {"\x1bO5P"}, {K(0x3B00)}},
      // rxvt: Shift and Ctrl as their own finals
      {"rxvt Shift-Left is Left, not 'd' (delete)", {"\x1b[d"}, {K(0x4B00)}},
      {"rxvt Shift-Up is Up, not 'a' (add)", {"\x1b[a"}, {K(0x4800)}},
      {"rxvt Ctrl-Left", {"\x1bOd"}, {K(0x4B00)}},
      {"rxvt Ctrl-Down", {"\x1bOb"}, {K(0x5000)}},
      {"rxvt Shift-Home", {"\x1b[7$"}, {K(0x4700)}},
      {"rxvt Ctrl-End", {"\x1b[8^"}, {K(0x4F00)}},
      {"rxvt Ctrl-Shift-PgUp", {"\x1b[5@"}, {K(0x4900)}},
      {"rxvt Shift-PgDn", {"\x1b[6$"}, {K(0x5100)}},
      {"rxvt Ctrl-F1", {"\x1b[11^"}, {K(0x3B00)}},
      // VT52
      {"VT52 Up", {"\x1b" "A"}, {K(0x4800)}},
      {"VT52 Left", {"\x1b" "D"}, {K(0x4B00)}},
      {"VT52 Home", {"\x1bH"}, {K(0x4700)}},
      {"VT52 PF1 is F1", {"\x1bP"}, {K(0x3B00)}},
      // The keypad in application mode gives its characters
      {"keypad 2 is the digit", {"\x1bOr"}, {C("2")}},
      {"keypad Enter", {"\x1bOM"}, {C("\r")}},
      {"keypad point", {"\x1bOn"}, {C(".")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.chunks), c.keys) << c.what;
}

// Decoded as if the wait for the rest of a sequence ran out after the last
// chunk.
TEST(KeyDecoder, CharactersAndPassThrough) {
  const Case cases[] = {
      {"plain letters", {"ab"}, {C("a"), C("b")}},
      {"cursor keys pass as one keypress of characters", {"\x1b[A\x1b[D"}, {C("\x1b[A"), C("\x1b[D")}},
      {"lone Esc at the end of a read", {"\x1b"}, {C("\x1b")}},
      {"two Esc presses", {"\x1b", "\x1b"}, {C("\x1b"), C("\x1b")}},
      {"Esc and a letter in two reads within the wait: still Alt-D", {"\x1b", "d"}, {K(0x2000)}},
      {"Esc then Enter", {"\x1b\r"}, {C("\x1b"), C("\r")}},
      {"Alt-D is its scan code, not the delete key", {"\x1b" "d"}, {K(0x2000)}},
      {"Alt-s (either case)", {"\x1b" "s", "\x1b" "S"}, {K(0x1F00), K(0x1F00)}},
      {"Alt-1", {"\x1b" "1"}, {K(0x7800)}},
      {"CR LF is one Enter", {"\r\n"}, {C("\r")}},
      {"CR and LF in separate reads are one Enter", {"\r", "\n"}, {C("\r")}},
      {"a lone LF is Enter", {"\n"}, {C("\r")}},
      {"NUL is never a key", {std::string("a\0b", 3)}, {C("a"), C("b")}},
      {"high bytes stand for themselves", {"\xe9"}, {C("\xe9")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.chunks, true), c.keys) << c.what;
}

// From a terminal or a caller's line Enter is CR (or CR LF, or CR NUL), and
// a lone LF is the Ctrl-J typed, which the list has no use for.
TEST(KeyDecoder, ALoneLfFromATerminalOrALineIsCtrlJ) {
  const Case cases[] = {
      {"a lone LF", {"\n"}, {C("\n")}},
      {"Ctrl-J between letters", {"a\nb"}, {C("a"), C("\n"), C("b")}},
      {"CR LF is still one Enter", {"\r\n"}, {C("\r")}},
      {"CR and LF in separate reads are one Enter", {"\r", "\n"}, {C("\r")}},
      {"CR NUL is one Enter", {std::string("\r\0", 2)}, {C("\r")}},
      {"an LF after CR LF is Ctrl-J", {"\r\n\n"}, {C("\r"), C("\n")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.chunks, true, false), c.keys) << c.what;
}

// A complete sequence the table does not know is dropped whole: none of its
// bytes reaches the plug-in as a key (the list would take "d" for delete).
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  const Case cases[] = {
      {"CSI with a letter", {"\x1b[99x"}, {}},
      {"CSI ending in a delete key's letter", {"\x1b[2d"}, {}},
      {"a modified key nobody listed", {"\x1b[1;5X"}, {}},
      {"SS3 with a letter", {"\x1bOz"}, {}},
      {"private CSI", {"\x1b[?1;2c"}, {}},
      {"an intermediate byte", {"\x1b[ q"}, {}},
      {"split across reads", {"\x1b[", "9", "9d"}, {}},
      {"cut short by the wait", {"\x1b[12"}, {}},
      {"Linux console prefix left alone", {"\x1b[["}, {}},
      {"the keys after it are keys", {"\x1b[99da"}, {C("a")}},
      {"broken off by Enter: the Enter stays", {"\x1b[1\r"}, {C("\r")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.chunks, true), c.keys) << c.what;
}

TEST(KeyDecoder, SplitSequencesWaitForTheirRest) {
  EXPECT_EQ(Decode({"\x1b[", "1~"}), std::vector<Keypress>{K(0x4700)});
  EXPECT_EQ(Decode({"\x1bO", "P"}), std::vector<Keypress>{K(0x3B00)});
  // Split right after the Esc: an Esc alone at the end of a read is held too.
  EXPECT_EQ(Decode({"\x1b"}), std::vector<Keypress>{});
  EXPECT_EQ(Decode({"\x1b", "OA"}), std::vector<Keypress>{K(0x4800)});
  EXPECT_EQ(Decode({"\x1b", "[1~"}), std::vector<Keypress>{K(0x4700)});
  EXPECT_EQ(Decode({"\x1b", "[A"}), std::vector<Keypress>{C("\x1b[A")});
  // The wait ran out between them: Esc, then a key of its own.
  KeyDecoder late;
  late.Feed("\x1b");
  late.Expire();
  late.Feed("d");
  Keypress key;
  ASSERT_TRUE(late.Next(key));
  EXPECT_EQ(key, C("\x1b"));
  ASSERT_TRUE(late.Next(key));
  EXPECT_EQ(key, C("d"));

  KeyDecoder decoder;
  decoder.Feed("\x1b[1");
  EXPECT_TRUE(decoder.Holding());
  EXPECT_FALSE(decoder.HasKey());

  // Nothing more came: what is held is decoded as it stands.
  EXPECT_EQ(Decode({"\x1bO"}, true), std::vector<Keypress>{K(0x1800)});  // Alt-O
  EXPECT_EQ(Decode({"\x1b["}, true), std::vector<Keypress>{});
}

TEST(KeyDecoder, AnEndlessSequenceIsDroppedAsItComesWhateverTheSplit) {
  // ESC [ and then parameter bytes without end: nothing is held or passed
  // on for it, however the bytes are split, and the keys after it are keys.
  const std::string endless = "\x1b[" + std::string(10000, '1');
  for (size_t chunk : {size_t(1), size_t(17), size_t(18), size_t(512), endless.size()}) {
    KeyDecoder decoder;
    for (size_t at = 0; at < endless.size(); at += chunk) decoder.Feed(endless.substr(at, chunk));
    EXPECT_FALSE(decoder.Holding()) << "chunks of " << chunk;
    EXPECT_FALSE(decoder.HasKey()) << "chunks of " << chunk;
    decoder.Feed("9x2");  // more parameters, the final byte, then a key
    Keypress key;
    ASSERT_TRUE(decoder.Next(key));
    EXPECT_EQ(key, C("2")) << "chunks of " << chunk;
    EXPECT_FALSE(decoder.HasKey());
  }
  // A sequence one byte longer than any key's, split just before its final
  // byte, is dropped with that byte as when it comes in one read.
  const std::string overlong = "\x1b[" + std::string(17, '1') + "d";
  EXPECT_EQ(Decode({overlong}), std::vector<Keypress>{});
  EXPECT_EQ(Decode({overlong.substr(0, 18), overlong.substr(18)}), std::vector<Keypress>{});
  EXPECT_EQ(Decode({overlong.substr(0, 19), overlong.substr(19)}), std::vector<Keypress>{});
}

TEST(KeyDecoder, Utf8InputMapsToTheBoardsCharacters) {
  // In either output mode: a UTF-8 terminal behind a BBS that converts the
  // door's CP437 output still types UTF-8.
  EXPECT_EQ(Decode({"Caf\xc3\xa9"}), (std::vector<Keypress>{C("C"), C("a"), C("f"), C("\x82")}));  // é
  EXPECT_EQ(Decode({"\xe2\x94", "\x80"}), std::vector<Keypress>{C("\xc4")});  // ─ split
  EXPECT_EQ(Decode({"\xe2\x82\xac"}), std::vector<Keypress>{});              // € has no place
  // Bytes that are no UTF-8 are CP437, as a CP437 terminal types them.
  EXPECT_EQ(Decode({"\x82\xe9" "a"}), (std::vector<Keypress>{C("\x82"), C("\xe9"), C("a")}));
  EXPECT_EQ(Decode({"\xc4" "a"}, true), (std::vector<Keypress>{C("\xc4"), C("a")}));
  EXPECT_EQ(Decode({"\xc4"}, true), std::vector<Keypress>{C("\xc4")});  // the wait ran out
  // Only well-formed UTF-8 counts: overlong forms, surrogates and what lies
  // past U+10FFFF are CP437 bytes; a C1 control has no place and is dropped.
  const std::vector<Keypress> overlong = {C("\xe0"), C("\x80"), C("\x80")};
  EXPECT_EQ(Decode({"\xe0\x80\x80"}, true), overlong);
  EXPECT_EQ(Decode({"\xc0\xaf"}, true), (std::vector<Keypress>{C("\xc0"), C("\xaf")}));
  EXPECT_EQ(Decode({"\xed\xa0\x80"}, true), (std::vector<Keypress>{C("\xed"), C("\xa0"), C("\x80")}));
  EXPECT_EQ(Decode({"\xf4\x90\x80\x80"}, true), (std::vector<Keypress>{C("\xf4"), C("\x90"), C("\x80"), C("\x80")}));
  EXPECT_EQ(Decode({"\xc2\x85"}, true), std::vector<Keypress>{});
  // Split anywhere, the same.
  EXPECT_EQ(Decode({"Caf\xc3", "\xa9"}), (std::vector<Keypress>{C("C"), C("a"), C("f"), C("\x82")}));
  EXPECT_EQ(Decode({"\xe0", "\x80", "\x80"}, true), overlong);
}

}  // namespace
}  // namespace zelto::host
