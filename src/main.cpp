// zelto: runs the board list for one caller on this terminal (or on plain
// standard input and output), or as a door on a caller's socket or telnet
// line, with the board directory, access level, character set and session
// limits given on the command line or by the BBS's drop file.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <langinfo.h>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <unistd.h>

#include "board/files.h"
#include "board/journal.h"
#include "host/door/door_channel.h"
#include "host/door/dropfile.h"
#include "host/host_table.h"
#include "host/options.h"
#include "host/session.h"
#include "host/signals.h"
#include "host/warnings.h"
#include "sysop/command.h"
#include "sysop/output.h"

namespace {

using zelto::host::Charset;
using zelto::host::Options;
using zelto::host::OptionError;

constexpr int kUsageError = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "zelto: %s\n", message.c_str());
  return kUsageError;
}

// 0 once everything printed reached standard output, else 1 with one line.
int PrintedOrFailed() {
  if (auto failed = zelto::sysop::OutputFailure(stdout)) {
    std::fprintf(stderr, "zelto: %s\n", failed->c_str());
    return 1;
  }
  return 0;
}

bool LocaleIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The run as the options (and the drop file they name) decide it, checked
// before anything is drawn.
struct Run {
  zelto::host::SessionConfig config;
  zelto::host::CallerLine line;
  std::string note;  // one line for standard error before the run, or empty
};

// A directory holds a board when it has its settings or one of its screens;
// a list alone (zelto.dat, as an import leaves it) is no board the door
// can show. The door creates the list of a board that has none yet.
bool HoldsBoard(const std::string& dir) {
  const zelto::board::BoardDir board(dir);
  for (const char* name : {"zelto.ini", "list.ans", "listhelp.ans", "listinfo.ans", "zeltodd.ans", "zeltoed.ans"})
    if (board.Find(name)) return true;
  return false;
}

// How long --connect waits for the BBS to answer.
constexpr std::chrono::seconds kConnectTimeout{10};

std::variant<Run, std::string> RunFrom(const Options& options) {
  using namespace zelto::host;
  std::error_code error;
  if (!std::filesystem::is_directory(options.board, error))
    return "--board: '" + options.board + "' is not a directory";
  if (!HoldsBoard(options.board))
    return "no board in '" + options.board +
           "' (no zelto.ini, no screen file): name the board's directory with --board, or make one with "
           "'zelto init " + options.board + "'";
  std::optional<DropFile> drop;
  if (options.door.dropfile) {
    std::string message;
    if (!LoadDropFile(*options.door.dropfile, drop.emplace(), message)) return message;
  }
  DoorPlan plan = PlanDoor(options.door, drop ? &*drop : nullptr);
  // Before --connect replaces the line with the BBS's connection.
  const std::string caller_from = CallerAddress(plan.line, std::getenv("SSH_CONNECTION"));
  if (plan.line.kind == LineKind::kConnect) {
    auto connected = ConnectTo(*options.door.connect, kConnectTimeout);
    if (auto* why = std::get_if<std::string>(&connected)) return "--connect: " + *why;
    plan.line = {LineKind::kRawSocket, std::get<int>(connected)};
  } else if (plan.line.kind == LineKind::kSocket || plan.line.kind == LineKind::kRawSocket) {
    if (auto bad = CheckSocket(plan.line.socket_fd))
      return (options.door.socket_fd ? std::string("--socket") : *options.door.dropfile) + ": " + *bad;
  }
  Run run;
  run.config.board = options.board;
  run.config.level = plan.level.value_or(options.level);
  const bool locale_utf8 = !options.door.RemoteCaller() && LocaleIsUtf8();
  run.config.utf8 = options.charset == Charset::kAuto ? locale_utf8 : options.charset == Charset::kUtf8;
  const bool telnet = plan.line.kind == LineKind::kSocket || plan.line.kind == LineKind::kStdioTelnet;
  run.config.utf8_from_terminal = telnet && options.charset == Charset::kAuto;
  const char* term = std::getenv("TERM");
  run.config.scroll = ScrollFor(options.scroll, plan.line, options.door.RemoteCaller(), term);
  run.config.erases_in_colour = LocalTerminalIs(TerminalErasesInColour, plan.line, options.door.RemoteCaller(), term);
  run.config.time_scale = options.time_scale;
  run.config.time_left = plan.time_left;
  run.config.idle_timeout = plan.idle_timeout;
  run.config.sequence_wait = SequenceWait(plan.line, OnLocalTerminal());
  run.config.lone_lf_is_enter = KeysFromPipe(plan.line);
  const CallerIdentity who =
      IdentifyCaller(options.door, drop ? &*drop : nullptr, ::isatty(STDIN_FILENO) == 1, run.config.level);
  run.config.caller = who.name;
  switch (who.standing) {
    case CallerIdentity::Standing::kSysop: run.config.owns = SessionConfig::Owns::kEverything; break;
    case CallerIdentity::Standing::kNamed: run.config.owns = SessionConfig::Owns::kByName; break;
    case CallerIdentity::Standing::kNameless: run.config.owns = SessionConfig::Owns::kNothing; break;
  }
  run.config.caller_from = caller_from;
  run.line = plan.line;
  run.note = plan.note;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // zelto COMMAND ...: a sysop command; anything else runs the door.
  if (auto status = zelto::sysop::RunCommandLine(argc, argv)) return *status;
  auto parsed = zelto::host::ParseOptions(argc, argv);
  if (auto* error = std::get_if<OptionError>(&parsed)) return Fail(error->message);
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(zelto::host::kUsage, stdout);
    std::fputs(("\n" + zelto::sysop::CommandList()).c_str(), stdout);
    return PrintedOrFailed();
  }
  if (options.version) {
    std::printf("zelto %s\n", ZELTO_VERSION);
    return PrintedOrFailed();
  }
  // A door run's lines go to the system log when standard error is the
  // caller's own line (warnings.h), its errors too.
  using zelto::host::CallerLine;
  auto decided = RunFrom(options);
  if (auto* error = std::get_if<std::string>(&decided)) {
    if (!options.door.RemoteCaller()) return Fail(*error);
    const CallerLine line{zelto::host::LineKind::kStdio, options.door.socket_fd.value_or(-1)};
    zelto::host::WarnToSystemLog(zelto::host::ErrorsReachCaller(line));
    zelto::host::Warn(*error);
    return kUsageError;
  }
  Run& run = std::get<Run>(decided);
  zelto::host::WarnToSystemLog(options.door.RemoteCaller() && zelto::host::ErrorsReachCaller(run.line));
  if (!run.note.empty()) zelto::host::Warn(run.note);

  // Before the first byte goes out (opening a telnet line sends its offer):
  // a caller already gone must give EPIPE, not a SIGPIPE that kills us.
  zelto::host::InstallHangupSignals();

  zelto::host::Session session(std::move(run.config), zelto::host::OpenCallerLine(run.line), PluginExit);
  // For tests: every flush, as the plain stream and as sent, into a file.
  if (const char* trace = std::getenv("ZELTO_OUTPUT_TRACE"); trace != nullptr && *trace != '\0') {
    if (!session.out().TraceTo(trace)) zelto::host::Warn(std::string("cannot write the output trace ") + trace);
  }
  char program[] = "zelto";
  char* plugin_argv[] = {program, nullptr};
  zelto::host::RunPlugin(session, 1, plugin_argv);
  return 0;  // the plug-in always hands back 0
}
