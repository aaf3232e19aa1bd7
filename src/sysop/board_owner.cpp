#include "sysop/board_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/store.h"
#include "board/write_ahead.h"
#include "sysop/transfer_commands.h"

namespace zelto::sysop {
namespace {

using board::UserName;

bool BecomeUser(uid_t uid, gid_t fallback_group, std::string& error) {
  const passwd* user = ::getpwuid(uid);
  const gid_t group = user != nullptr ? user->pw_gid : fallback_group;
  const bool groups = user != nullptr ? ::initgroups(user->pw_name, group) == 0 : ::setgroups(0, nullptr) == 0;
  if (!groups || ::setgid(group) != 0 || ::setuid(uid) != 0 || ::geteuid() != uid) {
    error = std::string("cannot become ") + UserName(uid) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The commands that only read the board, and the option that makes one of
// them write.
struct Reader {
  std::string_view command;
  std::string_view writes_with;  // empty: none does
};
constexpr Reader kReaders[] = {
    {"list", ""}, {"show", ""}, {"log", "--compact"}, {"doctor", ""}, {"export", "--output"},
};

}  // namespace

bool ReadsOnly(std::string_view command, const Options& options) {
  for (const Reader& reader : kReaders)
    if (reader.command == command)  // "--output -" is standard output too
      return reader.writes_with.empty() || options.Value(reader.writes_with).value_or("-") == "-";
  return false;
}

std::optional<std::string> TakeBoardOwner(const board::BoardDir& board, bool as_owner, bool reads_only) {
  if (::geteuid() != 0) return std::nullopt;
  // The directory first: its owner is the board's. Then the board's files,
  // for a directory of root's holding another user's board.
  struct stat found {};
  std::string what;
  bool other = ::stat(board.root().c_str(), &found) == 0 && found.st_uid != 0;
  if (other) what = "the board directory " + PrintableName(board.root().string());
  for (const std::string_view name : board::kBoardFileNames) {
    if (other) break;
    const auto path = board.Find(name);
    if (path && ::lstat(path->c_str(), &found) == 0 && found.st_uid != 0) {
      other = true;
      what = PrintableName(path->string());
    }
  }
  if (!other) return std::nullopt;
  const std::string owner = UserName(found.st_uid);
  const std::string refusal = what + " belongs to " + owner + ": run this as " + owner + " (runuser -u " + owner +
                              " --, or sudo -u " + owner +
                              ") or give --as-owner, so that root leaves no file there the door cannot write";
  if (!as_owner && reads_only) {
    // Read as root, as long as nothing needs writing.
    const std::string crashed = "a change cut short by a crash waits to be finished, which writes: " + refusal;
    if (board::HasPendingChange(board)) return crashed;
    board::EntryStore::LeaveCrashedChanges(crashed);
    return std::nullopt;
  }
  if (!as_owner) return refusal;
  std::string error;
  if (!BecomeUser(found.st_uid, found.st_gid, error)) return error;
  return std::nullopt;
}

}  // namespace zelto::sysop
