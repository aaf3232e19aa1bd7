#include "sysop/board_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

std::optional<std::string> TakeBoardOwner(const board::BoardDir& board, bool as_owner) {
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
  if (!as_owner)
    return what + " belongs to " + owner + ": run this as " + owner + " (sudo -u " + owner +
           ") or give --as-owner, so that root leaves no file there the door cannot write";
  std::string error;
  if (!BecomeUser(found.st_uid, found.st_gid, error)) return error;
  return std::nullopt;
}

}  // namespace zelto::sysop
