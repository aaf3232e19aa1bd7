// The sysop commands run as the real zelto on a fixture board, and the
// journal they leave, for the end-to-end tests of the commands.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/zelto_session.h"

namespace e2e {

// zelto ARGS on board (--board DIR goes after the command's name), with
// input on its standard input.
inline Captured RunCommand(const Board& board, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin() + (args.empty() ? 0 : 1), {"--board", board.Dir().string()});
  return RunCaptured(ZELTO_BINARY, args, input);
}

// Exit status 0 and nothing on standard error.
inline ::testing::AssertionResult Succeeded(const Captured& run) {
  if (run.status == Exited(0) && run.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Describe(run.status) << ", stderr: " << run.err;
}

// The lines of the board's zelto.log, parsed.
inline std::vector<nlohmann::json> JournalOf(const Board& board) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(board.Read("zelto.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// zelto.sync without the lines of each source's last try (tried, outcome,
// moved), which a sync writes also when a source fails: the rest stands
// byte for byte then.
inline std::string WithoutLastTry(const std::string& state) {
  std::string out;
  std::istringstream lines(state);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("tried ") && !line.starts_with("outcome ") && !line.starts_with("moved ")) out += line + "\n";
  return out;
}

}  // namespace e2e
