#include "sysop/command.h"

#include <algorithm>
#include <exception>

#include "board/store.h"
#include "board/text.h"
#include "sysop/board_commands.h"
#include "sysop/board_owner.h"
#include "sysop/entry_commands.h"
#include "sysop/journal_commands.h"
#include "sysop/output.h"
#include "sysop/transfer_commands.h"

namespace zelto::sysop {
namespace {

const Command* const kCommands[] = {
    &kListCommand,   &kShowCommand, &kAddCommand, &kEditCommand,  &kDeleteCommand, &kImportCommand,
    &kExportCommand, &kSyncCommand, &kSortCommand, &kLogCommand, &kUndoCommand,  &kCheckCommand,  &kInitCommand,   &kKeyCommand, &kDoctorCommand,
    &kHelpCommand,
};

// The message without control codes: it may quote what a file or the
// command line held.
int Report(std::string_view command, const std::string& message, int status) {
  std::fprintf(stderr, "zelto %.*s: %s\n", static_cast<int>(command.size()), command.data(),
               board::WithoutControls(message).c_str());
  return status;
}

void PrintUsage(const Command& command, std::FILE* out) {
  std::fprintf(out, "%.*s", static_cast<int>(command.usage.size()), command.usage.data());
  std::fputs("  --board DIR         the board directory (default: the current one)\n", out);
  if (command.needs_board)
    std::fputs("  --as-owner          run by root on a board of another user's: run as that\n"
               "                      user (else refused, so that no file there is root's)\n",
               out);
}

int RunHelp(Invocation& call) {
  const auto& plain = call.options.Plain();
  if (plain.empty()) {
    std::fputs(CommandList().c_str(), call.out);
    return kDone;
  }
  const std::string& name = call.options.OnlyPlain("a command");
  const Command* command = FindCommand(name);
  if (command == nullptr) throw Failure::Usage("'" + name + "': no such command (see zelto --help)");
  PrintUsage(*command, call.out);
  return kDone;
}

bool TakesValue(const Command& command, const std::string& arg) {
  for (const OptionRule& rule : command.options)
    if (rule.takes_value && rule.name == arg) return true;
  return false;
}

bool IsBoardOption(const std::string& arg) { return arg == "--board" || arg.starts_with("--board="); }

}  // namespace

const Command kHelpCommand = {
    "help",
    "the commands, or one command's usage",
    "usage: zelto help [COMMAND]\n"
    "Lists the commands, or tells the usage of one.\n",
    {},
    RunHelp,
    false,
};

std::span<const Command* const> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command* command : kCommands)
    if (command->name == name) return command;
  return nullptr;
}

std::string CommandList() {
  size_t width = 0;
  for (const Command* command : kCommands) width = std::max(width, command->name.size());
  std::string text = "usage: zelto COMMAND [--board DIR] [options]\nSysop commands:\n";
  for (const Command* command : kCommands) {
    text += "  ";
    text += command->name;
    text.append(width - command->name.size() + 2, ' ');
    text += command->summary;
    text += '\n';
  }
  text += "zelto help COMMAND (or zelto COMMAND --help) tells the usage of one.\n";
  return text;
}

namespace {

// The command at args[at], its output to out.
int RunOne(const Command& the_command, const std::vector<std::string>& args, size_t at, std::FILE* out) {
  const std::string name(the_command.name);
  // --board DIR and --help belong to every command, --as-owner to every one
  // with a board: taken out before the command's own options are read.
  const Command* command = &the_command;
  std::string board = ".";
  std::vector<std::string> own;
  bool help = false, as_owner = false;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == at) continue;
    const std::string& arg = args[i];
    if (!options_end && IsBoardOption(arg)) {
      if (arg == "--board") {
        if (i + 1 >= args.size()) return Report(name, "--board: needs a directory", kBadUsage);
        board = args[++i];
      } else {
        board = arg.substr(8);
      }
      if (board.empty()) return Report(name, "--board: needs a directory", kBadUsage);
    } else if (!options_end && (arg == "--help" || arg == "-h")) {
      help = true;
    } else if (!options_end && arg == "--as-owner" && command->needs_board) {
      as_owner = true;
    } else {
      if (arg == "--") options_end = true;
      own.push_back(arg);
      // An option's value is the option's, whatever it looks like.
      if (!options_end && TakesValue(*command, arg) && i + 1 < args.size() && i + 1 != at) own.push_back(args[++i]);
    }
  }
  if (help) {
    PrintUsage(*command, out);
    return kDone;
  }
  try {
    Invocation call;
    call.options = Options(own, command->options);
    if (command->needs_board) {
      std::error_code error;
      if (!std::filesystem::is_directory(board, error))
        throw Failure::Usage("--board: '" + board + "' is not a directory");
    }
    call.board = board::BoardDir(board);
    call.out = out;
    if (command->needs_board)
      if (auto refused = TakeBoardOwner(call.board, as_owner)) throw Failure::Work(*refused);
    return command->run(call);
  } catch (const Failure& failure) {
    return Report(name, failure.message, failure.status);
  } catch (const board::StoreError& error) {
    return Report(name, error.what(), kCouldNotWork);
  } catch (const std::bad_alloc&) {
    return Report(name, "out of memory", kCouldNotWork);
  } catch (const std::exception& error) {
    // A directory that cannot be read, say: still one line, never an abort.
    std::string what = error.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    return Report(name, what, kCouldNotWork);
  }
}

}  // namespace

std::optional<int> RunCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t at = 0;
  if (!args.empty() && args[0] == "--board") at = 2;
  else if (!args.empty() && args[0].starts_with("--board=")) at = 1;
  if (at >= args.size() || args[at].starts_with("-")) return std::nullopt;

  const std::string name = args[at];
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "zelto: '%s': no such command (see zelto --help)\n", name.c_str());
    return kBadUsage;
  }
  // A command that did its work but could not print it has failed too (a
  // full disk under a redirection, a closed pipe); one that failed already
  // said why.
  CommandOutput out(stdout, !command->raw_output);
  const int status = RunOne(*command, args, at, out.file());
  if (auto failed = out.Finish(); failed && status == kDone) return Report(name, *failed, kCouldNotWork);
  return status;
}

}  // namespace zelto::sysop
