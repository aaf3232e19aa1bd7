// What the caller sees at every flush is what the plain stream would have
// shown. The bytes sent are replayed into one terminal emulator and the plain
// stream behind them into another, and after each flush the two screens must
// agree cell for cell (characters, colours, every attribute) and on the
// cursor. First the real zelto, through the list's keys, the detail screen,
// help, the add form and the sign-off, in both output modes; then the output
// encoder alone, over random runs of what the plug-in and screen files ask
// of it.
#include "e2e/zelto_session.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "host/terminal/output.h"

namespace e2e {
namespace {

struct Flush {
  std::string plain, sent;
};

std::vector<Flush> ReadTrace(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data(std::istreambuf_iterator<char>(in), {});
  std::vector<Flush> flushes;
  std::string parts[2];
  int part = 0;
  for (size_t at = 0; at + 4 <= data.size();) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
    at += 4;
    parts[part] = data.substr(at, n);
    at += n;
    if (++part == 2) {
      flushes.push_back({parts[0], parts[1]});
      part = 0;
    }
  }
  return flushes;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b == 0x1B) out += "\\e";
    else if (b < 0x20 || b == 0x7F) out += "\\x" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
    else out += static_cast<char>(b);
  }
  return out;
}

// cols: the terminal's width, 80 or more; the cells compared are those of
// the plug-in's 80 columns (on a wider terminal an erase to the end of a row
// may reach further than the plain stream's).
::testing::AssertionResult SameAtEveryFlush(const std::vector<Flush>& flushes, bool utf8, int cols = 80) {
  if (flushes.empty()) return ::testing::AssertionFailure() << "no flush was traced";
  Screen plain(24, cols), sent(24, cols);
  for (size_t i = 0; i < flushes.size(); ++i) {
    plain.Feed(utf8 ? flushes[i].plain : Cp437AsUtf8(flushes[i].plain));
    sent.Feed(utf8 ? flushes[i].sent : Cp437AsUtf8(flushes[i].sent));
    std::ostringstream why;
    for (int row = 1; row <= 24 && why.str().empty(); ++row)
      for (int col = 1; col <= 80 && why.str().empty(); ++col)
        if (!plain.SameCell(sent, col, row) && plain.Exact(col, row) != sent.Exact(col, row))
          why << "cell (" << col << ", " << row << ") is " << sent.Exact(col, row) << ", not "
              << plain.Exact(col, row);
    if (why.str().empty() && plain.Cursor() != sent.Cursor())
      why << "the cursor stands at (" << sent.Cursor().first << ", " << sent.Cursor().second << "), not ("
          << plain.Cursor().first << ", " << plain.Cursor().second << ")";
    if (!why.str().empty())
      return ::testing::AssertionFailure()
             << "after flush " << i + 1 << " of " << flushes.size() << " " << why.str() << "\n  plain: "
             << Printable(flushes[i].plain) << "\n  sent:  " << Printable(flushes[i].sent)
             << "\nthe plain screen:\n" << plain.Dump() << "what was sent shows:\n" << sent.Dump();
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The real zelto
// ---------------------------------------------------------------------------

struct Mode {
  const char* name;
  const char* flag;
  bool utf8;
  int entries;     // on the sample board's screens; 0: its own entries
  int view_lines;  // the list window's rows; 0: the sample board's 12
  const char* scroll = "on";
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

// Entries of varied lengths, some longer than their columns.
std::vector<Entry> VariedEntries(int count) {
  const char* names[] = {"Crystal Cavern", "Midnight Express BBS", "Harbour", "The Lost Archive of Files",
                         "Blue Moon", "Static"};
  const char* sysops[] = {"Mara Voss", "Jonas", "Elena Costa-Richter", "Kenji Mori"};
  const char* numbers[] = {"+49 30 555 0192", "cavern.example.net:2323", "555-0100", "telnet.example.org"};
  std::vector<Entry> entries;
  for (int n = 0; n < count; ++n) {
    std::string tag = " " + std::to_string(n + 1);
    entries.push_back({names[n % 6] + tag, sysops[n % 4] + tag, numbers[n % 4], "1 GB", "2", "33600",
                       "Comment" + tag, ""});
  }
  return entries;
}

class EveryFlush : public E2eWith<Mode> {
 protected:
  void Launch() {
    const Mode& mode = GetParam();
    board = Board::Sample();
    if (mode.entries > 0) {
      std::string data;
      for (const Entry& e : VariedEntries(mode.entries)) data += Record(e);
      board->Write("zelto.dat", data);
    }
    if (mode.view_lines > 0) board->SetSetting("View_Lines", std::to_string(mode.view_lines));
    trace = board->Dir() / "flushes.trace";
    LaunchOptions options;
    options.args = {"--board", board->Dir().string(), mode.flag, "--time-scale", "0", "--scroll", mode.scroll};
    options.env.emplace("TERM", "xterm");
    options.env.emplace("ZELTO_OUTPUT_TRACE", trace.string());
    options.cp437 = !mode.utf8;
    term = std::make_unique<Terminal>(ZELTO_BINARY, options);
    list = std::make_unique<ListScreen>(*term, *board);
  }
  ::testing::AssertionResult CursorAt(int col, int row) {
    return term->WaitUntil([&] { return term->Cursor() == std::make_pair(col, row); },
                           "the cursor at (" + std::to_string(col) + ", " + std::to_string(row) + ")");
  }
  fs::path trace;
};

TEST_P(EveryFlush, ListDetailHelpAddFormAndSignOffShowWhatThePlainStreamShows) {
  Launch();
  const std::vector<std::string> names = board->Names();
  const int count = static_cast<int>(names.size());
  ASSERT_TRUE(list->WaitSelected(names[0]));

  // The list's keys, each waited for: the selected entry after it.
  const struct {
    const char* keys;
    int selected;  // 0-based
  } moves[] = {
      {key::kDown, 1},    {key::kDown, 2},     {key::kUp, 1},      {"\033[6~", std::min(6, count - 1)},
      {"\033[5~", 1},     {"\033[F", count - 1}, {key::kUp, count - 2}, {"\033[H", 0},
      {"3", std::min(5, count - 1)}, {"2", std::min(6, count - 1)}, {"9", std::min(1, count - 1)},
      {"1", count - 1},   {"7", 0},            {"8", 0},
  };
  for (const auto& move : moves) {
    term->Type(move.keys);
    ASSERT_TRUE(list->WaitSelected(names[static_cast<size_t>(move.selected)])) << Printable(move.keys);
  }
  term->Type(key::kDown);
  ASSERT_TRUE(list->WaitSelected(names[1]));

  // The detail screen, its fields faded in, and back.
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForTextAt(board->Setting("Name_X"), board->Setting("Name_Y"), names[1]));
  ASSERT_TRUE(CursorAt(board->Setting("EnterX"), 24));
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitSelected(names[1]));

  // Help, and back.
  term->Type(key::kF1);
  ASSERT_TRUE(CursorAt(board->Setting("EnterX"), 24));
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitSelected(names[1]));

  // The add form: each field typed, with a correction, then saved.
  term->Type("A");
  ASSERT_TRUE(CursorAt(board->Setting("Shure_X"), board->Setting("Shure_Y")));
  term->Type("Y");
  const char* fields[] = {"Newx\bBoard", "Its Sysop", "555-0199", "3", "28800", "2 GB", "First line", ""};
  for (const char* typed : fields) {
    term->Type(typed);
    term->Type(key::kEnter);
  }
  ASSERT_TRUE(term->WaitUntil([&] { return board->Names().size() == names.size() + 1; }, "the entry stored"));
  ASSERT_TRUE(list->WaitSelected(names[1]));

  // The sign-off, to its end.
  term->Type(key::kEsc);
  ASSERT_EQ(term->WaitExit(), Exited(0));

  const std::vector<Flush> flushes = ReadTrace(trace);
  std::string sent;
  for (const Flush& f : flushes) sent += f.sent;
  EXPECT_EQ(sent, term->Output()) << "the trace holds what reached the terminal";
  EXPECT_TRUE(SameAtEveryFlush(flushes, GetParam().utf8));
  std::string plain;
  for (const Flush& f : flushes) plain += f.plain;
  // A window of a few rows redraws little: the screen files are most of
  // the stream, and moving its rows saves nothing.
  const Mode& mode = GetParam();
  const bool big_window = mode.view_lines == 0 || mode.view_lines >= 5;
  if (big_window) {
    EXPECT_LT(sent.size(), plain.size() * 2 / 3) << "what is sent is much shorter than the plain stream";
  }
  // The region is reset after every scroll; the plain stream has none.
  const bool scrolled = sent.find("\x1b[r") != std::string::npos;
  if (std::string_view(mode.scroll) == "off") {
    EXPECT_FALSE(scrolled);
  } else if (big_window && (mode.entries == 0 || mode.entries >= 30)) {
    EXPECT_TRUE(scrolled);
  }
}

// Scrolling on (libvterm scrolls a region as xterm does), over window sizes
// and entry counts; and once without it.
const Mode kModes[] = {
    {"UTF-8, sample board", "--utf8", true, 0, 0},
    {"CP437, sample board", "--cp437", false, 0, 0},
    {"UTF-8, thirty entries", "--utf8", true, 30, 0},
    {"CP437, thirty entries", "--cp437", false, 30, 0},
    {"UTF-8, thirty entries, five rows", "--utf8", true, 30, 5},
    {"CP437, a thousand entries, two rows", "--cp437", false, 997, 2},
    {"UTF-8, a thousand entries, eleven rows", "--utf8", true, 997, 11},
    {"CP437, seven entries, twelve rows", "--cp437", false, 7, 12},
    {"CP437, thirty entries, no scrolling", "--cp437", false, 30, 0, "off"},
};
INSTANTIATE_TEST_SUITE_P(Modes, EveryFlush, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return Identifier(info.param.name); });

// ---------------------------------------------------------------------------
// The output encoder alone
// ---------------------------------------------------------------------------

// Pieces of screen files, sane and not: what the caller's screen must follow
// or must give up on.
const char* const kScreenPieces[] = {
    "\x1b[0m\x1b[2J", "\x1b[2J", "\x1b[1;1H", "\x1b[12;40H", "\x1b[24;80H", "\x1b[25;1H", "\x1b[1;81H",
    "\x1b[0;1;33;44m", "\x1b[5;31m", "\x1b[m", "\x1b[37m", "\x1b[4m", "\x1b[7m", "\x1b[22m", "\x1b[39;49m",
    "\x1b[3A", "\x1b[B", "\x1b[10C", "\x1b[99D", "\x1b[30B", "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J",
    "\x1b[s", "\x1b[u", "\x1b[?25l", "\x1b[?7l", "\x1b[2;20r", "\x1b[1;", "\x1b" "7", "\x1b" "8", "\x1b(0",
    "\x1b]0;title\x07", "\x1b]2;x\x1b\\", "\x1b" "c", "\r\n", "\r", "\n", "\b", "\t", "\x07", "\x0e", "\x0f",
    "\x7f", "Hello", "\xc9\xcd\xcd\xbb", "\xb0\xb1\xb2\xdb", "\x82\x8a", "\x9b" "1;1H",
    "                                                                                x",
};

std::string RandomText(std::mt19937& rng, size_t most) {
  std::string text;
  const size_t n = rng() % (most + 1);
  for (size_t i = 0; i < n; ++i) {
    const unsigned r = rng() % 20;
    text += static_cast<char>(r < 12 ? 'a' + rng() % 26 : r < 16 ? ' ' : r < 19 ? 0x80 + rng() % 128 : 1 + rng() % 31);
  }
  return text;
}

// One random run of the plug-in's requests, with a flush now and then.
void RandomRun(zelto::host::Output& out, std::mt19937& rng, int steps) {
  for (int step = 0; step < steps; ++step) {
    switch (rng() % 14) {
      case 0:
      case 1:
        out.GotoXY(static_cast<int>(rng() % 83) - 1, static_cast<int>(rng() % 27) - 1);
        break;
      case 2:
        // The list's row: blanks, as many backspaces, then a field.
        out.GotoXY(static_cast<int>(1 + rng() % 80), static_cast<int>(1 + rng() % 24));
        for (int i = 0; i < 25; ++i) out.PutChar(' ');
        for (int i = 0; i < 25; ++i) out.PutChar('\b');
        out.PutChar(' ');
        out.Untrusted(RandomText(rng, 30));
        break;
      case 3:
        out.SetColour(static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : rng() % 16 | (rng() % 2) << 4));
        break;
      case 4:
        out.ClearEol();
        break;
      case 5:
      case 6:
        out.Untrusted(RandomText(rng, 12));
        break;
      case 7: {
        const uint8_t specials[] = {'\b', '\r', '\n', 7, 0x1B, 0x7F, 0xDB, ' '};
        out.PutChar(rng() % 2 ? specials[rng() % std::size(specials)] : static_cast<uint8_t>(rng() % 256));
        break;
      }
      case 8:
      case 9: {
        std::string file;
        for (unsigned pieces = 1 + rng() % 6; pieces > 0; --pieces)
          file += kScreenPieces[rng() % std::size(kScreenPieces)];
        out.ScreenBytes(file);
        break;
      }
      case 10:
        out.Raw(rng() % 2 ? "\x1b[0m\r\n" : "\x1b[0m");
        break;
      default:
        out.Flush();
        break;
    }
  }
  out.Flush();
}

TEST(EveryFlushOfTheEncoder, RandomRunsShowWhatThePlainStreamShows) {
  const fs::path trace = fs::temp_directory_path() / ("zelto-flushes-" + std::to_string(getpid()));
  for (bool utf8 : {true, false}) {
    for (unsigned seed = 1; seed <= 1200; ++seed) {
      std::mt19937 rng(seed);
      size_t sent_bytes = 0;
      {
        zelto::host::Output out(utf8, [&](std::string_view bytes) { sent_bytes += bytes.size(); });
        ASSERT_TRUE(out.TraceTo(trace.string()));
        // libvterm erases in the colour in force and scrolls a region as
        // xterm does: the model may be told either.
        out.SetErasesInColour(seed % 2 == 0);
        out.SetScrolling(seed % 4 >= 2);
        // libvterm takes REP as xterm does.
        out.SetRepeats(seed % 8 >= 4);
        RandomRun(out, rng, 120);
      }
      const std::vector<Flush> flushes = ReadTrace(trace);
      size_t traced = 0;
      for (const Flush& f : flushes) traced += f.sent.size();
      ASSERT_EQ(traced, sent_bytes) << "seed " << seed;
      ASSERT_TRUE(SameAtEveryFlush(flushes, utf8)) << (utf8 ? "UTF-8" : "CP437") << ", seed " << seed;
      // A wider terminal goes on past the 80th column where one of 80 wraps.
      if (seed % 3 == 0) {
        ASSERT_TRUE(SameAtEveryFlush(flushes, utf8, 100)) << (utf8 ? "UTF-8" : "CP437") << ", 100 columns, seed " << seed;
      }
    }
  }
  fs::remove(trace);
}

// On a terminal that takes REP, runs of one character in one colour go
// repeated, in the sample board's list screen (its frame, its shading) and in
// what the door draws over it (a field's blanks in colour), in fewer bytes;
// every flush still shows what the plain stream shows.
TEST(EveryFlushOfTheEncoder, RepeatedRunsShowWhatTheirCharactersShow) {
  std::ifstream in(fs::path(ZELTO_SOURCE_DIR) / "board" / "list.ans", std::ios::binary);
  std::string art(std::istreambuf_iterator<char>(in), {});
  art = art.substr(0, art.find('\x1a'));  // the picture, without its SAUCE record
  ASSERT_GT(art.size(), 1000u);
  const fs::path trace = fs::temp_directory_path() / ("zelto-repeats-" + std::to_string(getpid()));
  for (bool utf8 : {true, false}) {
    size_t bytes[2] = {0, 0};
    for (bool repeats : {false, true}) {
      {
        zelto::host::Output out(utf8, [&](std::string_view sent) { bytes[repeats] += sent.size(); });
        ASSERT_TRUE(out.TraceTo(trace.string()));
        out.SetRepeats(repeats);
        out.ScreenBytes(art);
        out.Flush();
        for (int row = 7; row < 19; ++row) {
          out.SetColour(row == 9 ? 0x1F : 0x17);
          out.GotoXY(3, row);
          out.Untrusted("Board " + std::to_string(row) + std::string(static_cast<size_t>(row) * 3, ' ') + "x");
        }
        out.Flush();
      }
      EXPECT_TRUE(SameAtEveryFlush(ReadTrace(trace), utf8)) << (utf8 ? "UTF-8" : "CP437") << (repeats ? ", repeats" : "");
    }
    EXPECT_LT(bytes[1], bytes[0]) << (utf8 ? "UTF-8" : "CP437");
  }
  fs::remove(trace);
}

// A repaint brings a garbled screen back to what the plain stream shows,
// colours and cursor too: also the blanks of a screen file that clears in
// the board's black, on a terminal that erases in the colour in force
// (libvterm does) though the encoder does not know it does.
TEST(EveryFlushOfTheEncoder, ARepaintDrawsAGarbledScreenAnew) {
  for (const char* clear : {"\x1b[0m\x1b[2J", "\x1b[0;37;40m\x1b[2J"}) {
  auto draw = [clear](zelto::host::Output& out) {
    out.ScreenBytes(std::string(clear) + "\x1b[1;1H\x1b[1;33;44m\xc9\xcd\xcd\xbb Title \x1b[0;37;40m\x1b[3;70Hcorner");
    for (int row = 7; row < 19; ++row) {
      out.SetColour(row == 7 ? 0x1F : 0x07);
      out.GotoXY(5, row);
      out.Untrusted("Board \x82 " + std::to_string(row) + "          ");
    }
    out.GotoXY(10, 24);
    out.SetColour(0x1E);
    out.Untrusted("Caf\x82");
    out.Flush();
  };
  for (bool utf8 : {true, false}) {
    std::string sent, plain_stream;
    zelto::host::Output out(utf8, [&](std::string_view bytes) { sent += bytes; });
    draw(out);
    sent += "\x1b[0;31;42m\x1b[5;5Hline noise\x1b[2J\x1b[20;1H###";
    out.Repaint();
    const fs::path trace = fs::temp_directory_path() / ("zelto-repaint-" + std::to_string(getpid()));
    {
      zelto::host::Output reference(utf8, [](std::string_view) {});
      ASSERT_TRUE(reference.TraceTo(trace.string()));
      draw(reference);
    }
    for (const Flush& f : ReadTrace(trace)) plain_stream += f.plain;
    fs::remove(trace);
    Screen plain(24, 80), shown(24, 80);
    plain.Feed(utf8 ? plain_stream : Cp437AsUtf8(plain_stream));
    shown.Feed(utf8 ? sent : Cp437AsUtf8(sent));
    for (int row = 1; row <= 24; ++row)
      for (int col = 1; col <= 80; ++col)
        ASSERT_EQ(shown.Exact(col, row), plain.Exact(col, row))
            << Printable(clear) << " (" << col << ", " << row << ")\n" << shown.Dump();
    EXPECT_EQ(shown.Cursor(), plain.Cursor());
  }
  }
}

// A line that takes `rate` bytes between two flushes (all of them: a fast
// line; none: a stalled one), under frames as the opening draws them: rows
// wiped one per flush, then a window of entries, one row per flush.
struct Line {
  size_t queued = 0;
  std::string sent;
  int sends = 0;
  void Take(size_t rate) { queued -= std::min(queued, rate); }
};

void Frame(zelto::host::Output& out, int step) {
  if (step < 24) {
    out.SetColour(0x07);
    out.GotoXY(1, step + 1);
    for (int c = 0; c < 80; ++c) out.PutChar(c % 7 == 0 ? 0xB0 : ' ');
  } else {
    out.SetColour(step % 2 ? 0x1F : 0x0E);
    out.GotoXY(5, 7 + step % 12);
    out.Untrusted("Entry \x82 number " + std::to_string(step) + "   ");
  }
}

::testing::AssertionResult SameAtTheEnd(const std::string& plain, const std::string& sent, bool utf8) {
  Screen a(24, 80), b(24, 80);
  a.Feed(utf8 ? plain : Cp437AsUtf8(plain));
  b.Feed(utf8 ? sent : Cp437AsUtf8(sent));
  for (int row = 1; row <= 24; ++row)
    for (int col = 1; col <= 80; ++col)
      if (a.Exact(col, row) != b.Exact(col, row))
        return ::testing::AssertionFailure() << "(" << col << ", " << row << ")\n" << b.Dump();
  if (a.Cursor() != b.Cursor()) return ::testing::AssertionFailure() << "the cursor";
  return ::testing::AssertionSuccess();
}

TEST(EveryFlushOfTheEncoder, ASlowLineGetsTheNewestScreenAndAFastOneEveryFrame) {
  constexpr int kFrames = 60;
  const fs::path trace = fs::temp_directory_path() / ("zelto-slow-" + std::to_string(getpid()));
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "CP437");
    // rate: bytes the line takes per flush; stall_after: from this frame on
    // it takes none until the end.
    const struct {
      const char* name;
      size_t rate;
      int stall_after;
    } lines[] = {{"fast", SIZE_MAX, kFrames}, {"slow", 40, kFrames}, {"stalled", 0, 1}};
    size_t fast_bytes = 0;
    for (const auto& l : lines) {
      SCOPED_TRACE(l.name);
      Line line;
      std::vector<int> sent_at;  // the frames whose flush sent anything
      {
        zelto::host::Output out(utf8, [&](std::string_view bytes) {
          line.sent += bytes;
          line.queued += bytes.size();
          ++line.sends;
        });
        out.SetBacklog([&] { return line.queued; });
        ASSERT_TRUE(out.TraceTo(trace.string()));
        for (int step = 0; step < kFrames; ++step) {
          Frame(out, step);
          const int before = line.sends;
          out.Flush();
          if (line.sends > before) sent_at.push_back(step);
          line.Take(step < l.stall_after ? l.rate : 0);
        }
        // The line drains; what was held back then goes.
        line.Take(SIZE_MAX);
        out.Resume();
        EXPECT_FALSE(out.HeldBack());
      }
      const std::vector<Flush> flushes = ReadTrace(trace);
      std::string plain;
      for (const Flush& f : flushes) plain += f.plain;
      EXPECT_TRUE(SameAtTheEnd(plain, line.sent, utf8));
      EXPECT_TRUE(SameAtEveryFlush(flushes, utf8)) << "each frame sent is a whole one";
      if (l.rate == SIZE_MAX) {
        EXPECT_EQ(sent_at.size(), size_t(kFrames)) << "a fast line gets every frame";
        fast_bytes = line.sent.size();
      } else if (l.rate == 0) {
        EXPECT_EQ(sent_at, std::vector<int>{0}) << "nothing more while the first frame is queued";
        EXPECT_EQ(line.sends, 2) << "then the newest screen at once";
        EXPECT_LT(line.sent.size(), fast_bytes) << "rows written over again are sent once";
      } else {
        EXPECT_GT(sent_at.size(), 2u);
        EXPECT_LT(sent_at.size(), size_t(kFrames));
        EXPECT_LT(line.sent.size(), fast_bytes);
      }
    }
  }
  fs::remove(trace);
}

// The steps of an animation (flushes before short pauses): a line that keeps
// up gets every one; on a line fallen behind, once a step is held back no
// later step goes, however much the line drains between them, and the next
// flush that is not a step sends the end; a busy line not behind gets the
// steps it can take, as any flush.
TEST(EveryFlushOfTheEncoder, ASlowLineGetsAnAnimationsEndNotTheStepsItCouldCatch) {
  constexpr int kSteps = 24;  // a row wipe
  const fs::path trace = fs::temp_directory_path() / ("zelto-steps-" + std::to_string(getpid()));
  const struct {
    const char* name;
    size_t rate;  // bytes the line takes per step
    bool behind;  // as the line's pace says
  } lines[] = {{"fast", SIZE_MAX, false}, {"slow, fallen behind", 60, true}, {"busy, not behind", 60, false}};
  for (const auto& l : lines) {
    SCOPED_TRACE(l.name);
    Line line;
    std::vector<int> sent_at;
    int held_at = kSteps;  // the first step held back
    {
      zelto::host::Output out(false, [&](std::string_view bytes) {
        line.sent += bytes;
        line.queued += bytes.size();
        ++line.sends;
      });
      out.SetBacklog([&] { return line.queued; });
      ASSERT_TRUE(out.TraceTo(trace.string()));
      for (int step = 0; step < kSteps; ++step) {
        Frame(out, step);
        const int before = line.sends;
        out.FlushStep(l.behind);
        if (out.HeldBack()) held_at = std::min(held_at, step);
        line.Take(l.rate);
        out.Resume();  // as a pause looks at the line
        if (line.sends > before) sent_at.push_back(step);
      }
      const int before = line.sends;
      line.Take(SIZE_MAX);
      out.Flush();  // the wait for a key
      EXPECT_FALSE(out.HeldBack());
      if (l.rate == SIZE_MAX) {
        EXPECT_EQ(sent_at.size(), size_t(kSteps));
      } else {
        ASSERT_LT(held_at, 4) << "the line is busy within a few steps";
        if (l.behind) {
          EXPECT_LT(sent_at.back(), held_at) << "no step goes once one was held back";
        } else {
          EXPECT_GT(sent_at.back(), held_at) << "steps go as the line takes them";
        }
        EXPECT_EQ(line.sends, before + 1) << "then the end at once";
      }
    }
    const std::vector<Flush> flushes = ReadTrace(trace);
    std::string plain;
    for (const Flush& f : flushes) plain += f.plain;
    EXPECT_TRUE(SameAtTheEnd(plain, line.sent, false));
    EXPECT_TRUE(SameAtEveryFlush(flushes, false));
  }
  fs::remove(trace);
}

// A screen file that erases the whole screen first goes at once, and what
// was held back for the busy line before it is never sent; one that does
// not is drawn over what was held back, which goes first.
TEST(EveryFlushOfTheEncoder, AScreenFileThatErasesAllFirstDropsWhatWasHeldBack) {
  const fs::path trace = fs::temp_directory_path() / ("zelto-erase-" + std::to_string(getpid()));
  const struct {
    const char* file;
    bool drops;
  } files[] = {
      {"\x1b[0;37;40m\x1b[2J\x1b[1;1HTitle\x1b[5;5H\xc9\xcd\xbb", true},
      {"\x1b[m\x1b[2J\x1b[3;3HTitle", true},
      {"\x1b[0m\x1b[2JTitle", false},  // where the title goes depends on the cursor
      {"\x1b[1;37;40m\x1b[2J\x1b[3;3HTitle", false},  // bold stays on: the erase is not in the known colours
      {"\x1b[0m\x1b[10;1H\x1b[2J\x1b[3;3HTitle", false},
      {"\x1b[0m\x1b[J\x1b[3;3HTitle", false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(Printable(f.file));
    Line line;
    size_t first = 0;
    {
      zelto::host::Output out(false, [&](std::string_view bytes) {
        line.sent += bytes;
        line.queued += bytes.size();
      });
      out.SetBacklog([&] { return line.queued; });
      ASSERT_TRUE(out.TraceTo(trace.string()));
      for (int step = 0; step < 30; ++step) {
        Frame(out, step);
        out.Flush();
        if (step == 0) first = line.sent.size();
      }
      ASSERT_TRUE(out.HeldBack());
      out.ScreenBytes(f.file);
      out.Flush();
      EXPECT_EQ(line.sent.substr(first).starts_with(f.file), f.drops);
      line.Take(SIZE_MAX);
      out.Resume();
    }
    std::string plain;
    for (const Flush& flush : ReadTrace(trace)) plain += flush.plain;
    EXPECT_TRUE(SameAtTheEnd(plain, line.sent, false));
  }
  fs::remove(trace);
}

// With scrolling on, a window whose rows move up or down by one is scrolled
// and costs far less than without; rows cleared one by one (a wipe) are
// erased, never scrolled. Either way the screen is the plain stream's.
TEST(EveryFlushOfTheEncoder, ScrollingMovesAWindowButNeverAWipe) {
  const fs::path trace = fs::temp_directory_path() / ("zelto-scroll-" + std::to_string(getpid()));
  auto window = [](zelto::host::Output& out, int first) {
    const char* names[] = {"Crystal Cavern", "Midnight Express BBS", "Harbour", "The Lost Archive", "Blue Moon"};
    for (int row = 7; row < 19; ++row) {
      const int n = first + row - 7;
      out.SetColour(row == 7 ? 0x1F : 0x07);
      out.GotoXY(5, row);
      out.Untrusted(std::string(names[n % 5]) + " " + std::to_string(n) + "                    ");
    }
  };
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "CP437");
    size_t moved[2] = {0, 0};
    for (bool scrolling : {false, true}) {
      std::string sent;
      {
        zelto::host::Output out(utf8, [&](std::string_view bytes) { sent += bytes; });
        out.SetScrolling(scrolling);
        ASSERT_TRUE(out.TraceTo(trace.string()));
        out.ScreenBytes("\x1b[0m\x1b[2J\x1b[1;1H");
        for (int row = 24; row >= 1; --row) {  // the wipe
          out.GotoXY(1, row);
          out.ClearEol();
          out.Flush();
        }
        EXPECT_EQ(sent.find("\x1b[r"), std::string::npos) << "a wipe is not scrolled";
        window(out, 0);
        out.Flush();
        const size_t before = sent.size();
        for (int first : {1, 2, 1, 0}) {  // Down, Down, Up, Up
          window(out, first);
          out.Flush();
        }
        moved[scrolling] = sent.size() - before;
        EXPECT_EQ(sent.find("\x1b[r", before) != std::string::npos, scrolling);
      }
      EXPECT_TRUE(SameAtEveryFlush(ReadTrace(trace), utf8));
    }
    EXPECT_LT(moved[1] * 3, moved[0] * 2) << "scrolled: " << moved[1] << " bytes, written: " << moved[0];
  }
  fs::remove(trace);
}

// A screen erased in a colour of its own leaves cells a terminal may show in
// that colour or in its default, which the plain stream never writes: a
// move would bring other cells there, so rows are moved only where every
// such cell was written after all (a board whose art writes the window's
// ends), or where the terminal is known to erase in the colour in force.
TEST(EveryFlushOfTheEncoder, RowsAreMovedOnlyWhereNoCellLeftAsTheTerminalMadeItChanges) {
  const fs::path trace = fs::temp_directory_path() / ("zelto-unknown-" + std::to_string(getpid()));
  const struct {
    const char* name;
    bool ends_written;
    bool erases_in_colour;  // the terminal is known to: the erase's blanks are known
  } cases[] = {{"the window's ends left to the erase", false, false},
               {"the window's ends written", true, false},
               {"the ends left to an erase known to be in the colour", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent;
    {
      zelto::host::Output out(false, [&](std::string_view bytes) { sent += bytes; });
      out.SetScrolling(true);
      out.SetErasesInColour(c.erases_in_colour);
      ASSERT_TRUE(out.TraceTo(trace.string()));
      std::string art = "\x1b[0;37;40m\x1b[2J";
      for (int row = 7; row < 19 && c.ends_written; ++row)
        art += "\x1b[" + std::to_string(row) + ";1H    \x1b[" + std::to_string(row) + ";75H      ";
      out.ScreenBytes(art);
      for (int first : {0, 1, 2, 1}) {  // drawn, Down, Down, Up
        for (int row = 7; row < 19; ++row) {
          out.SetColour(row == 7 ? 0x1F : 0x07);
          out.GotoXY(5, row);
          const char* names[] = {"Crystal Cavern", "Midnight Express BBS", "Harbour", "The Lost Archive"};
          std::string text = names[(first + row) % 4] + std::string(" ") + std::to_string(first + row);
          out.Untrusted(text + std::string(70 - text.size(), ' '));
        }
        out.Flush();
      }
    }
    EXPECT_EQ(sent.find("\x1b[r") != std::string::npos, c.ends_written || c.erases_in_colour);
    EXPECT_TRUE(SameAtEveryFlush(ReadTrace(trace), false));
  }
  fs::remove(trace);
}

// The list's window redrawn over itself, as the moving keys do it, costs
// only the cells that change.
TEST(EveryFlushOfTheEncoder, ARedrawOfTheSameWindowSendsNothing) {
  std::string sent;
  zelto::host::Output out(false, [&](std::string_view bytes) { sent += bytes; });
  auto draw = [&](const char* first) {
    for (int row = 7; row < 19; ++row) {
      out.SetColour(row == 7 ? 31 : 7);
      out.GotoXY(5, row);
      for (int i = 0; i < 25; ++i) out.PutChar(' ');
      for (int i = 0; i < 25; ++i) out.PutChar('\b');
      out.PutChar(' ');
      out.Untrusted(row == 7 ? first : "Another board");
    }
  };
  draw("Alpha");
  out.Flush();
  EXPECT_GT(sent.size(), 12u * 25);
  sent.clear();
  draw("Alpha");
  out.Flush();
  EXPECT_EQ(sent, "") << Printable(sent);
  draw("Alphb");
  out.Flush();
  EXPECT_EQ(sent, "\x1b[7;10H\x1b[1;44mb\x1b[18;19H\x1b[0;37;40m") << Printable(sent);
}

}  // namespace
}  // namespace e2e
