// How a run of the real zelto starts and ends: quitting with the sign-off, a
// caller who hangs up, missing board files, signals and bad options.
#include "e2e/zelto_session.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

using Ending = E2e;
using HangUp = E2e;
using Idle = E2e;
using MissingFiles = E2e;
using Pipes = E2e;
using Repaint = E2e;
using SignOff = E2e;
using Signals = E2e;

// The line's modes after the run: canonical input and echo, as it began.
::testing::AssertionResult LineRestored(const Terminal& term) {
  termios modes{};
  if (tcgetattr(term.MasterFd(), &modes) != 0) return ::testing::AssertionFailure() << "tcgetattr";
  if ((modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_lflag & ISIG))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the terminal was left in raw mode";
}

// How the cell at (col, row) changed colour while it showed `text`.
std::vector<std::string> ColoursOf(const Terminal& term, int col, int row, const std::string& text) {
  auto seen = Replay(term.Output(), term.Rows(), term.Cols(), [&](const Screen& s) {
    return s.Text(col, row, static_cast<int>(text.size())) == text
               ? std::to_string(s.CellAt(col, row).fg)
               : "-";
  });
  std::vector<std::string> colours;
  for (const std::string& c : seen)
    if (c != "-") colours.push_back(c);
  return colours;
}

class Quit : public E2eWith<std::string> {};

TEST_P(Quit, SignsOffOnRowOneAndEndsWithStatusZero) {
  ASSERT_TRUE(StartOnList());
  term->Type(GetParam());  // and nothing after it
  ASSERT_TRUE(term->WaitForTextAt(4, 1, kFarewell));
  EXPECT_EQ(term->WaitExit(), Exited(0));

  EXPECT_EQ(term->Text(1, 1, 3), "<< ");
  EXPECT_EQ(term->CellAt(1, 1).fg, 11);
  EXPECT_EQ(term->CellAt(4, 1).fg, 8);
  EXPECT_EQ(term->CellAt(4 + 31, 1).fg, 8);
  // Before the farewell: "FREE" brightened to white, "ware" beside it went
  // up and back down again.
  EXPECT_EQ(ColoursOf(*term, 4, 1, "FREE"), (std::vector<std::string>{"8", "7", "15"}));
  EXPECT_EQ(ColoursOf(*term, 8, 1, "ware"),
            (std::vector<std::string>{"8", "7", "15", "7", "8"}));
  EXPECT_TRUE(LineRestored(*term));
  EXPECT_TRUE(EntryFileUnchanged());
}

const CaseNames kQuitKeys{{"Esc", "CtrlX", "CtrlQ"}};
INSTANTIATE_TEST_SUITE_P(Keys, Quit, ::testing::Values("\033", "\x18", "\x11"), kQuitKeys);

TEST_F(SignOff, TakesItsTimeAtTimeScaleOne) {
  ASSERT_TRUE(StartOnList({"--time-scale", "1"}));
  term->Type(key::kEsc);
  ASSERT_TRUE(term->WaitForText("FREE"));
  EXPECT_TRUE(term->Running()) << "ended before the sign-off was over";
  ASSERT_TRUE(term->WaitForTextAt(4, 1, kFarewell));
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

// How often the process has gone to sleep (voluntary context switches): one
// more for every wake-up.
long Sleeps(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

TEST_F(Idle, ACallerOnTheListWakesNothingUntilTheIdleTimeoutEndsTheRun) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartOnList({"--idle-timeout", "4"}));
  term->WaitForQuiet(300ms);
  const long before = Sleeps(term->Pid());
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Sleeps(term->Pid()), before) << "woke while idle";
  ASSERT_TRUE(term->WaitForText("No key pressed for too long", 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

// The caller hangs up at some point of the run: zelto ends promptly with
// status 0 and the entry file holds what was stored, nothing half-written.
// Five seconds is far less than the pause each case hangs up in.
constexpr auto kPrompt = 5s;

TEST_F(HangUp, OnTheIdleList) {
  ASSERT_TRUE(StartOnList());
  term->HangUp();
  EXPECT_EQ(term->WaitExit(kPrompt), Exited(0));
  EXPECT_TRUE(EntryFileUnchanged());
}

TEST_F(HangUp, HalfwayThroughTheAddForm) {
  ASSERT_TRUE(StartOnList());
  term->Type("AY");
  term->Type("Mike\rSysop M\r+1-555");
  ASSERT_TRUE(term->WaitForText("+1-555"));
  term->HangUp();
  EXPECT_EQ(term->WaitExit(kPrompt), Exited(0));
  EXPECT_TRUE(EntryFileUnchanged());
}

TEST_F(HangUp, RightAfterTheAddStoredItsRecord) {
  ASSERT_TRUE(StartOnList({"--time-scale", "1"}));
  term->Type("A");
  ASSERT_TRUE(term->WaitForText("Add a new entry (Y/N)?"));
  term->Type("YNovember\r\r\r\r\r\r\r\r");
  ASSERT_TRUE(term->WaitUntil([&] { return board->Read("zelto.dat").size() > before.size(); },
                              "the record stored"));
  term->HangUp();  // during the wipe after the form
  EXPECT_EQ(term->WaitExit(kPrompt), Exited(0));
  auto names = board->Names();
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.back(), "November");
  EXPECT_EQ(board->Read("zelto.dat").substr(0, before.size()), before);
}

TEST_F(HangUp, DuringALongPauseOfTheDetailScreen) {
  board->SetSetting("Info_Wait", "9999");
  ASSERT_TRUE(StartOnList({"--time-scale", "1"}));
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForText(kDetailTitle));
  term->HangUp();
  EXPECT_EQ(term->WaitExit(kPrompt), Exited(0));
}

TEST_F(HangUp, DuringTheSignOff) {
  ASSERT_TRUE(StartOnList({"--time-scale", "1"}));
  term->Type(key::kEsc);
  ASSERT_TRUE(term->WaitForTextAt(1, 1, ">>"));  // 5 s of pauses still to come
  term->HangUp();
  EXPECT_EQ(term->WaitExit(4s), Exited(0));
}

// The entry file shrinks under a running zelto (another program truncates
// it): the detail screen cannot read its entry and the run ends at once,
// without the sign-off, with status 0.
// Ctrl-L, and a resize to a screen of at least 80x24, draw the whole screen
// anew from what it should show; the list goes on as it was. A resize to a
// smaller screen shows the small-screen line instead, and keys still count
// meanwhile: the list that comes back shows what they did.
TEST_F(Repaint, CtrlLAndAResizeDrawTheWholeScreenAnew) {
  ASSERT_TRUE(StartOnList());
  term->Type(key::kDown);
  ASSERT_TRUE(list->WaitSelected("Bravo"));
  term->WaitForQuiet(200ms);
  const std::string shown = term->Dump();
  auto repainted_after = [&](size_t from) {
    return term->WaitUntil([&] { return term->Output().find("\x1b[2J", from) != std::string::npos; },
                           "the screen erased and drawn anew");
  };
  size_t from = term->Output().size();
  term->Type("\x0c");
  ASSERT_TRUE(repainted_after(from));
  term->WaitForQuiet(200ms);
  EXPECT_EQ(term->Dump(), shown);

  auto resize = [&](unsigned short cols, unsigned short rows) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    ASSERT_EQ(ioctl(term->MasterFd(), TIOCSWINSZ, &size), 0);
    term->Signal(SIGWINCH);
  };
  resize(70, 20);
  ASSERT_TRUE(term->WaitForTextAt(1, 1, "Zelto needs an 80x24 screen; this one is 70x20."));
  from = term->Output().size();
  term->Type(key::kDown);
  resize(75, 22);
  ASSERT_TRUE(term->WaitForTextAt(1, 1, "Zelto needs an 80x24 screen; this one is 75x22."));
  term->Type("\x0c");  // Ctrl-L: the line again, not the list
  term->WaitForQuiet(200ms);
  EXPECT_EQ(term->Output().find("Charlie", from), std::string::npos) << "the list was drawn on a screen too small";
  resize(80, 24);
  ASSERT_TRUE(repainted_after(from));
  ASSERT_TRUE(list->WaitSelected("Charlie"));
  term->WaitForQuiet(200ms);
  EXPECT_FALSE(term->Contains("Zelto needs"));
  term->Type(key::kUp);
  ASSERT_TRUE(list->WaitSelected("Bravo"));
  term->WaitForQuiet(200ms);
  EXPECT_EQ(term->Dump(), shown);
}

TEST_F(Ending, AnEntryThatCannotBeReadEndsTheRunQuietly) {
  ASSERT_TRUE(StartOnList());
  fs::resize_file(board->File("zelto.dat"), 0);
  term->Type(key::kEnter);
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_EQ(term->Output().find(kFarewell), std::string::npos);
  EXPECT_TRUE(LineRestored(*term));
}

TEST_F(Signals, HangUpSignalEndsTheRunWithStatusZero) {
  ASSERT_TRUE(StartOnList());
  term->Signal(SIGHUP);
  EXPECT_EQ(term->WaitExit(kPrompt), Exited(0));
  EXPECT_TRUE(LineRestored(*term));
}

TEST_F(Signals, TerminateRestoresTheTerminal) {
  ASSERT_TRUE(StartOnList());
  term->Signal(SIGTERM);
  ASSERT_TRUE(term->WaitExit(kPrompt).has_value());
  EXPECT_TRUE(LineRestored(*term));
}

TEST_F(MissingFiles, NoEntryFileStartsAnEmptyOneThatTakesAnAdd) {
  fs::remove(board->File("zelto.dat"));
  ASSERT_TRUE(StartOnList({}, ""));
  ASSERT_TRUE(fs::exists(board->File("zelto.dat")));
  EXPECT_EQ(fs::file_size(board->File("zelto.dat")), 0u);
  term->Type("A");
  ASSERT_TRUE(term->WaitForText("Add a new entry (Y/N)?"));
  term->Type("YOscar\r\r\r\r\r\r\r\r");
  ASSERT_TRUE(list->WaitShown("Oscar"));
  EXPECT_EQ(fs::file_size(board->File("zelto.dat")), kRecordSize);
  EXPECT_EQ(board->Names(), std::vector<std::string>{"Oscar"});
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

// A directory with neither settings nor a screen file is no board: one
// line that says so, status 2, and nothing made there, so that `zelto init`
// still takes the directory. A list alone (an import's) is no board either.
TEST_F(MissingFiles, NoBoardInTheDirectorySaysSoAndMakesNothing) {
  for (const bool with_list : {false, true}) {
    for (const auto& file : fs::directory_iterator(board->Dir()))
      if (!with_list || file.path().filename() != "zelto.dat") fs::remove_all(file.path());
    const std::string dir = board->Dir().string();
    auto run = RunCaptured(ZELTO_BINARY, {"--board", dir, "--time-scale", "0"}, "\x1b");
    EXPECT_EQ(run.status, Exited(2));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find("no board in '" + dir + "'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--board"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("zelto init"), std::string::npos) << run.err;
    size_t files = 0;
    for ([[maybe_unused]] const auto& file : fs::directory_iterator(board->Dir())) ++files;
    EXPECT_EQ(files, with_list ? 1u : 0u) << "a file was made";
    if (!with_list) {
      EXPECT_EQ(RunCaptured(ZELTO_BINARY, {"init", dir, "--from", std::string(ZELTO_SOURCE_DIR) + "/board"}).status,
                Exited(0));
    }
  }
}

TEST_F(MissingFiles, FileNamesMatchWithoutRegardToCase) {
  fs::rename(board->File("zelto.dat"), board->File("ZELTO.DAT"));
  fs::rename(board->File("list.ans"), board->File("List.Ans"));
  ASSERT_TRUE(StartOnList());
  term->Type("A");
  ASSERT_TRUE(term->WaitForText("Add a new entry (Y/N)?"));
  term->Type("YPapa\r\r\r\r\r\r\r\r");
  ASSERT_TRUE(list->WaitShown("Alpha"));
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_FALSE(fs::exists(board->File("zelto.dat"))) << "a second entry file was made";
  EXPECT_EQ(fs::file_size(board->File("ZELTO.DAT")), 11 * kRecordSize);
}

TEST_F(MissingFiles, NoSettingsFileStillRunsEveryScreen) {
  fs::remove(board->File("zelto.ini"));
  Start();
  ASSERT_TRUE(term->WaitForText(kListTitle));
  // Every position is 0, taken as column 1 and row 1: the detail screen's
  // fields all land on the top-left corner, the last one on top.
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForTextAt(1, 1, "Comment two of 1"));
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForText(kListTitle));
  term->Type(key::kF1);
  ASSERT_TRUE(term->WaitForText(kHelpTitle));
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForText(kListTitle));
  term->Type(key::kEsc);
  ASSERT_TRUE(term->WaitForText(kFarewell));
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_FALSE(fs::exists(board->File("zelto.ini")));
  EXPECT_TRUE(EntryFileUnchanged());
}

TEST_F(Pipes, WithoutATerminalEndOfInputEndsTheRun) {
  before = board->Read("zelto.dat");
  auto run = RunCaptured(ZELTO_BINARY, {"--board", board->Dir().string(), "--time-scale", "0"});
  EXPECT_EQ(run.status, Exited(0));
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Alpha"), std::string::npos);  // the list was drawn
  EXPECT_TRUE(EntryFileUnchanged());
}

// Lines from a pipe end in LF, so a lone LF is Enter there; on a terminal
// Enter is CR, and a lone LF is the Ctrl-J typed, a key the list has none of.
TEST_F(Pipes, ALoneLfIsEnterFromAPipeAndNothingOnATerminal) {
  auto piped = RunCaptured(ZELTO_BINARY, {"--board", board->Dir().string(), "--time-scale", "0"}, "\n\r\x1b");
  EXPECT_EQ(piped.status, Exited(0));
  EXPECT_NE(piped.out.find(kDetailTitle), std::string::npos) << "the LF from a pipe opened no entry";

  ASSERT_TRUE(StartOnList());
  term->Type("\n");
  ASSERT_TRUE(list->Sync());
  EXPECT_FALSE(term->Contains(kDetailTitle));
  EXPECT_EQ(term->Output().find(kDetailTitle), std::string::npos) << "Ctrl-J opened the entry";
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForText(kDetailTitle));
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForText(kListTitle));
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

// Bad command lines: one line on standard error, nothing drawn, status 2.
struct BadCommand {
  const char* name;
  std::vector<std::string> args;  // "BOARD" stands for a good board directory
};
void PrintTo(const BadCommand& c, std::ostream* os) { *os << c.name; }

class BadOptions : public E2eWith<BadCommand> {};

TEST_P(BadOptions, SayWhatIsWrongOnOneLineAndExitTwo) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args)
    if (arg == "BOARD") arg = board->Dir().string();
  auto run = RunCaptured(ZELTO_BINARY, args);
  EXPECT_EQ(run.status, Exited(2));
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

const BadCommand kBadCommands[] = {
    {"UnknownOption", {"--bogus"}},
    {"LevelTooHigh", {"--board", "BOARD", "--level", "70000"}},
    {"LevelNegative", {"--board", "BOARD", "--level", "-1"}},
    {"LevelNotANumber", {"--board", "BOARD", "--level", "ten"}},
    {"LevelMissing", {"--board", "BOARD", "--level"}},
    {"TimeScaleNotANumber", {"--board", "BOARD", "--time-scale", "fast"}},
    {"NoSuchBoard", {"--board", "/nonexistent/zelto-board"}},
    {"StrayArgument", {"--board", "BOARD", "stray"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, BadOptions, ::testing::ValuesIn(kBadCommands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Options, HelpPrintsUsageAndExitsZero) {
  auto run = RunCaptured(ZELTO_BINARY, {"--help"});
  EXPECT_EQ(run.status, Exited(0));
  EXPECT_NE(run.out.find("--board"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace e2e
