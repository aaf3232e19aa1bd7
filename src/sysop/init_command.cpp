// zelto init: a new board, copied from the board template (the sample board
// as installed) into a new directory or one that holds no board yet.
//
// Each file is written under a temporary name, synced and renamed into
// place, zelto.ini last, so a board is never left with half a file; a
// directory that already holds any board file is refused (or, with
// --if-missing, left as it is), so nothing of a board is ever written over.
// A template's edit form (zeltoed.ans), which a board may leave out, comes
// along when it has one; --empty starts the board with no entries.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "board/ascii.h"
#include "board/board_key.h"
#include "board/fd.h"
#include "board/files.h"
#include "sysop/board_commands.h"
#include "sysop/transfer_commands.h"

#ifndef ZELTO_TEMPLATE_DIR
#define ZELTO_TEMPLATE_DIR "/usr/share/zelto/board"
#endif

namespace zelto::sysop {
namespace {

using board::Fd;

// The template's files, in the order they are copied: the settings last,
// since a board directory with zelto.ini looks whole.
constexpr std::array<std::string_view, 6> kTemplateFiles = {"list.ans",    "listhelp.ans", "listinfo.ans",
                                                            "zeltodd.ans", "zelto.dat",    "zelto.ini"};
// The edit form, copied when the template has one.
constexpr std::string_view kEditForm = "zeltoed.ans";
constexpr size_t kEntries = 4;  // zelto.dat's place in kTemplateFiles
static_assert(kTemplateFiles[kEntries] == "zelto.dat");
// The user the telnet service runs as, who owns its board.
constexpr const char kServiceUser[] = "zelto";
constexpr size_t kFileMax = 64u << 20;  // more than any template file holds

// A file of some board: one of the board's own (its screens, zelto.dat,
// zelto.log, ...) or any other zelto.*, in any case.
bool IsBoardFile(std::string_view name) {
  for (const std::string_view file : board::kBoardFileNames)
    if (board::EqualNoCase(name, file)) return true;
  return board::StartsWithNoCase(name, "zelto.");
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// optional: a file the template lacks reads as nullopt.
std::optional<std::string> ReadTemplateFile(const std::string& path, bool optional = false) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 && optional && errno == ENOENT) return std::nullopt;
  if (fd.get() < 0) throw Failure::Work(Errno(path) + " (is the board template installed? give --from DIR)");
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure::Work(Errno(path));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kFileMax) throw Failure::Work(path + ": larger than any board file is");
  }
}

// The names of the board files already in the directory, for the message.
std::string BoardFilesIn(int dir) {
  const int copy = ::dup(dir);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (listing == nullptr) {
    if (copy >= 0) ::close(copy);
    throw Failure::Work(Errno("cannot list the directory"));
  }
  ::rewinddir(listing);
  std::string found;
  size_t count = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!IsBoardFile(name)) continue;
    if (++count <= 3) found += (found.empty() ? "" : ", ") + PrintableName(name);
  }
  ::closedir(listing);
  if (count > 3) found += ", ...";
  return found;
}

// Writes one file under a temporary name, synced, then renamed into place.
// exact: the mode as given, whatever the umask; owner: given to that user.
void WriteFile(int dir, const std::string& shown_dir, std::string_view name, const std::string& bytes, mode_t mode,
               bool exact, const passwd* owner) {
  const std::string temporary = ".zelto-init." + std::string(name);
  ::unlinkat(dir, temporary.c_str(), 0);
  const Fd fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) throw Failure::Work(Errno(shown_dir + "/" + temporary));
  const auto fail = [&](const std::string& what) {
    const std::string message = Errno(what);
    ::unlinkat(dir, temporary.c_str(), 0);
    throw Failure::Work(message);
  };
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(shown_dir + "/" + temporary);
    at += static_cast<size_t>(n);
  }
  if ((exact && ::fchmod(fd.get(), mode) != 0) ||
      (owner != nullptr && ::fchown(fd.get(), owner->pw_uid, owner->pw_gid) != 0) || ::fsync(fd.get()) != 0)
    fail(shown_dir + "/" + temporary);
  if (::renameat(dir, temporary.c_str(), dir, std::string(name).c_str()) != 0) fail(shown_dir + "/" + std::string(name));
}

int RunInit(Invocation& call) {
  const auto& plain = call.options.Plain();
  if (plain.size() > 1) throw Failure::Usage("one directory only");
  const std::string dir_name = plain.empty() ? call.board.root().string() : plain[0];
  const std::string shown = PrintableName(dir_name);
  const std::string from = call.options.Value("--from").value_or(ZELTO_TEMPLATE_DIR);
  const bool service = call.options.Has("--service");
  const bool if_missing = call.options.Has("--if-missing");
  const bool empty = call.options.Has("--empty");

  // The service's board belongs to its user, and only to it.
  const passwd* owner = nullptr;
  if (service && ::geteuid() == 0) {
    owner = ::getpwnam(kServiceUser);
    if (owner == nullptr)
      throw Failure::Work(std::string("no user '") + kServiceUser + "' to own the service's board");
  }
  const mode_t file_mode = service ? 0600 : 0666, dir_mode = service ? 0700 : 0777;

  // The template is read whole before anything is made.
  std::array<std::string, kTemplateFiles.size()> bytes;
  for (size_t i = 0; i < kTemplateFiles.size(); ++i) bytes[i] = *ReadTemplateFile(from + "/" + std::string(kTemplateFiles[i]));
  if (empty) bytes[kEntries].clear();
  const std::optional<std::string> edit_form = ReadTemplateFile(from + "/" + std::string(kEditForm), true);

  const bool made = ::mkdir(dir_name.c_str(), dir_mode) == 0;
  if (!made && errno != EEXIST) throw Failure::Work(Errno(shown));
  const Fd dir(::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw Failure::Work(errno == ENOTDIR ? shown + ": not a directory" : Errno(shown));
  if (!made) {
    const std::string found = BoardFilesIn(dir.get());
    if (!found.empty()) {
      if (if_missing) return kDone;
      throw Failure::Work(shown + " already holds a board (" + found + "): nothing written");
    }
  }
  if (owner != nullptr && ::fchown(dir.get(), owner->pw_uid, owner->pw_gid) != 0) throw Failure::Work(Errno(shown));
  if (service && ::fchmod(dir.get(), dir_mode) != 0) throw Failure::Work(Errno(shown));

  // The edit form and the board's key pair before the rest, so zelto.ini
  // still comes last.
  if (edit_form) WriteFile(dir.get(), shown, kEditForm, *edit_form, file_mode, service, owner);
  try {
    board::CreateBoardKey(dir_name, false, owner ? &owner->pw_uid : nullptr, owner ? &owner->pw_gid : nullptr);
  } catch (const board::KeyError& error) {
    throw Failure::Work(error.what());
  }
  for (size_t i = 0; i < kTemplateFiles.size(); ++i)
    WriteFile(dir.get(), shown, kTemplateFiles[i], bytes[i], file_mode, service, owner);
  ::fsync(dir.get());
  std::fprintf(call.out, "%s: a new board from %s (%zu files%s and a key pair)\n", shown.c_str(), PrintableName(from).c_str(),
               kTemplateFiles.size() + (edit_form ? 1 : 0), empty ? ", no entries" : "");
  return kDone;
}

constexpr OptionRule kInitOptions[] = {{"--from", true}, {"--service", false}, {"--if-missing", false}, {"--empty", false}};

}  // namespace

const Command kInitCommand = {
    "init", "a new board, copied from the board template",
    "usage: zelto init [DIR] [--from TEMPLATE] [--empty] [--service] [--if-missing]\n"
    "Copies the board template (the sample board: zelto.ini, zelto.dat and the\n"
    "four screens, and an edit form, zeltoed.ans, when it has one) into DIR\n"
    "(default: the --board directory), which is made when missing, and makes the\n"
    "board's key pair (zelto.key, zelto.pub: see zelto key). A directory\n"
    "that already holds a board file (zelto.*, a screen) is refused, and nothing\n"
    "is written.\n"
    "  --from TEMPLATE     copy this board instead of the installed template\n"
    "                      (" ZELTO_TEMPLATE_DIR ")\n"
    "  --empty             the board's list starts empty, without the template's\n"
    "                      entries\n"
    "  --service           a board for the telnet service: the directory 0700 and\n"
    "                      the files 0600, given to the zelto user when run as root\n"
    "  --if-missing        a directory that already holds a board is left as it is,\n"
    "                      with exit status 0\n",
    kInitOptions, RunInit, false};

}  // namespace zelto::sysop
