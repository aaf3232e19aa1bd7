// The harness itself, against small shell programs, so that a failing
// end-to-end test points at zelto rather than at the harness.
#include "e2e/terminal.h"

#include <termios.h>

namespace e2e {
namespace {

// Runs a script through /bin/sh -c on the default screen of 24 rows and 80 columns. Terminal can
// be neither copied nor moved, so the return builds it straight in the caller's variable;
// returning a named local would not compile.
Terminal Shell(const std::string& script) {
  LaunchOptions options;
  options.args = {"-c", script};
  return Terminal("/bin/sh", options);
}

TEST(Terminal, ReadsTextPlacesAndPcColoursOfAnsiOutput) {
  // Red is ANSI 1 but PC 4; bold turns it bright (12); 94 is bright blue (PC 9);
  // 44 is a blue background (PC 1).
  auto term = Shell(R"(printf '\033[2J\033[6;6H\033[0;1;37m Alpha\033[0;31mR\033[1mB\033[0;94;44mX\033[0;5mZ\033[24;79Hen')");
  // Waiting for the exit also reads the last output, so the checks below see the finished screen.
  ASSERT_EQ(term.WaitExit(), Exited(0));
  EXPECT_EQ(term.Text(6, 6, 6), " Alpha");
  // The text starts at column 6 with a blank, so A is at 7, R at 12, B at 13, X at 14 and Z at 15.
  EXPECT_EQ(term.CellAt(7, 6).fg, 15);
  EXPECT_EQ(term.CellAt(12, 6).fg, 4);
  EXPECT_EQ(term.CellAt(13, 6).fg, 12);
  EXPECT_EQ(term.CellAt(14, 6).fg, 9);
  EXPECT_EQ(term.CellAt(14, 6).bg, 1);
  EXPECT_TRUE(term.CellAt(15, 6).blink);
  EXPECT_EQ(term.CellAt(1, 1).fg, 7);
  EXPECT_EQ(term.CellAt(1, 1).bg, 0);
  EXPECT_EQ(term.Row(24), std::string(78, ' ') + "en") << term.Dump();
  EXPECT_NE(term.Output().find("\033[6;6H"), std::string::npos);
}

TEST(Terminal, DecodesUtf8IntoCells) {
  auto term = Shell(R"(printf '\342\226\222\303\251x')");  // ▒ é x
  ASSERT_EQ(term.WaitExit(), Exited(0));
  EXPECT_EQ(term.Text(1, 1, 3), "\u2592\u00e9x");
}

TEST(Terminal, TypedKeysReachTheProgramAndExitStatusIsKept) {
  auto term = Shell("stty raw -echo; printf ready; k=$(dd bs=1 count=3 2>/dev/null); "
                    "printf '<%s>' \"$k\"; exit 3");
  // "ready" is printed only after stty, so the keys meet a raw line: dd gets three bytes without a
  // newline, and no echo can pass for the program's answer.
  ASSERT_TRUE(term.WaitForText("ready"));
  term.Type("abc");
  ASSERT_TRUE(term.WaitForText("<abc>"));
  EXPECT_EQ(term.WaitExit(), Exited(3));
}

TEST(Terminal, HangingUpEndsAProgramThatReadsTheLine) {
  auto term = Shell("printf ready; cat >/dev/null; exit 0");
  ASSERT_TRUE(term.WaitForText("ready"));
  term.HangUp();
  auto status = term.WaitExit(5s);
  // How it ended is left open: a hangup signal and a normal exit both count.
  ASSERT_TRUE(status.has_value());
}

TEST(Terminal, WaitGivesUpWithTheScreenAndTheDestructorKills) {
  int pid;
  {
    auto term = Shell("printf 'still here'; sleep 60");
    pid = term.Pid();
    auto result = term.WaitForText("never", 300ms);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(" 1|still here"), std::string::npos);
    EXPECT_FALSE(term.WaitExit(100ms).has_value());
  }
  // Signal 0 only probes. An unreaped child would still be found, so a failure here shows that it
  // was reaped too.
  EXPECT_NE(kill(pid, 0), 0);  // killed and reaped
}

TEST(Terminal, RunCapturedKeepsStdoutAndStderrApart) {
  auto run = RunCaptured("/bin/sh", {"-c", "echo out; echo err >&2; exit 2"});
  EXPECT_EQ(run.status, Exited(2));
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err\n");
}

}  // namespace
}  // namespace e2e
