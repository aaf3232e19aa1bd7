// The sysop commands: `zelto COMMAND [--board DIR] [options]`, run on the
// same binary as the door and over the same board module.
//
// Each command is one Command, defined in its own file beside the code that
// runs it: its name, the line `zelto --help` shows for it, its usage text,
// its options and its function. The table in commands.cpp lists them, one
// line each. The dispatcher reads the options (with --board DIR, which any
// command takes before or after its name, and --help, which prints the
// usage), checks the board directory, and runs the command; a command that
// cannot do its work throws a Failure, which is printed as one line on
// standard error, "zelto COMMAND: message". What a command writes on
// standard output is filtered and checked there too (output.h), and so is
// who owns the board when root runs it (board_owner.h).
#pragma once

#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/files.h"
#include "sysop/options.h"

namespace zelto::sysop {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kCouldNotWork = 1;  // a refused edit, a damaged input file, a full list
inline constexpr int kBadUsage = 2;

// Why a command stopped, as one line ("entry 12: no such entry"). Any other
// exception a command lets through (a std::runtime_error from a file it
// reads, a board::StoreError) is told the same way, with kCouldNotWork, by
// the dispatcher: the one place that turns them into the command's line.
struct Failure : std::exception {
  int status;
  std::string message;

  Failure(int status, std::string message) : status(status), message(std::move(message)) {}
  static Failure Work(std::string message) { return {kCouldNotWork, std::move(message)}; }
  static Failure Usage(std::string message) { return {kBadUsage, std::move(message)}; }
  const char* what() const noexcept override { return message.c_str(); }
};

// What a command runs with.
struct Invocation {
  board::BoardDir board{"."};  // --board DIR, else the current directory
  Options options;             // read by the command's option table
  std::FILE* in = stdin;
  std::FILE* out = stdout;
};

struct Command {
  std::string_view name;
  std::string_view summary;            // one line, for zelto --help
  std::string_view usage;              // for zelto help NAME: a usage line, then the options
  std::span<const OptionRule> options;  // --board and --help need no row
  int (*run)(Invocation& call);        // the exit status, or throws Failure
  bool needs_board = true;             // false: runs without a board directory
  bool raw_output = false;             // true: standard output unfiltered (file formats)
};

// Every command, in the order zelto --help lists them.
std::span<const Command* const> Commands();
// The command of that name; null for none.
const Command* FindCommand(std::string_view name);

// Runs the command that argv names (its first argument, or the one right
// after a leading --board DIR) and gives the exit status; nothing when argv
// names no command, which is the door's run.
std::optional<int> RunCommandLine(int argc, const char* const* argv);

// The part of zelto --help that lists the commands.
std::string CommandList();

}  // namespace zelto::sysop
