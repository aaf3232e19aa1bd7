// The board directory and its files, for the door and the sysop commands alike.
//
// Every name is looked up in the board directory without
// regard to case, so "LIST.ANS" finds "list.ans" and a file is never created
// beside an existing one that differs only in case. Names are plain file
// names: one with a directory part is refused.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "board/list_change.h"
#include "board/record.h"

namespace zelto::board {

class BoardDir {
 public:
  explicit BoardDir(std::filesystem::path root) : root_(std::move(root)) {}

  // The existing file whose name matches name without regard to case (an
  // exact match first); nothing when there is none or the name is not a
  // plain file name.
  std::optional<std::filesystem::path> Find(std::string_view name) const;

  // Where a file of that name is or would be created: the existing match, or
  // the name as given. Nothing for a name that is not a plain file name.
  std::optional<std::filesystem::path> PathFor(std::string_view name) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The board's own files: its list, journal, settings, check results (and
// their lock), screens and key pair.
inline constexpr std::string_view kBoardFileNames[] = {
    "zelto.dat", "zelto.log",    "zelto.ini",    "zelto.chk",   "zelto.chk.lock",
    "list.ans",  "listhelp.ans", "listinfo.ans", "zeltodd.ans", "zeltoed.ans",
    "zelto.key", "zelto.pub",
};

// The mode for a new file of the board that holds file: the read and write
// bits of the board's zelto.dat, so that every file a service board grows is
// 0600 (or 0640) as its list is; while there is no zelto.dat, those of the
// directory (0755 gives 0644, 0700 gives 0600). open() narrows it by the
// umask, so it is never wider than the umask allows.
mode_t NewFileMode(const std::filesystem::path& file);

// Creates a new file beside the file path, under a random name that no
// symbolic link or other file holds (O_EXCL), with mode; its descriptor, or
// -1 with errno set. made is its path.
int CreateTemporary(const std::filesystem::path& path, mode_t mode, std::filesystem::path& made);

// A user's name, for a message about who owns a board file: the login name,
// else "user UID".
std::string UserName(uid_t uid);

// Brings the directory's entries (a file made or renamed in it) to the disk;
// a directory that cannot be opened is passed over.
void SyncDirectory(const std::filesystem::path& dir);

// One open file, read and written straight through the descriptor: what a
// write reports has reached the file when it returns; except while writes are
// staged, when they are kept here until they are handed over as one change.
class BoardFile {
 public:
  // mode is C's "r+" (existing file, read and write), "w+" (read and write,
  // created when missing; unlike C's, a file that is there keeps what it
  // holds) or "r" (existing file, read only); null on failure or for any
  // other mode. A symbolic link is never followed (a planted one could send
  // the writes anywhere): opening one fails with ELOOP.
  static std::unique_ptr<BoardFile> Open(const std::filesystem::path& path, std::string_view mode);
  ~BoardFile();
  BoardFile(const BoardFile&) = delete;
  BoardFile& operator=(const BoardFile&) = delete;

  // Whole items read or written.
  uint16_t Read(void* buffer, uint16_t size, uint16_t count);
  uint16_t Write(const void* buffer, uint16_t size, uint16_t count);
  // 0 on success.
  int Seek(int32_t offset, int origin);
  int32_t Tell() const;
  // Takes (true) or releases (false) an exclusive lock on the whole file;
  // taking waits while another process holds it. 0 on success, else the
  // errno (EINTR when a signal cut the wait short).
  int Lock(bool take);
  // Takes a shared lock on the whole file, which waits while another process
  // holds the exclusive one and keeps it from being taken meanwhile: for
  // readers that must not see a change half made. Released by Lock(false).
  // 0 on success, else the errno.
  int LockShared();
  // Brings what was written to the disk itself. 0 on success, else the errno.
  int Sync();
  // The file's length in bytes (64-bit), -1 on failure.
  int64_t Size() const;

  // Staging, for the door's entry file while its lock is held: writes are
  // kept here in whole records instead of reaching the file, and reads, the
  // length and the position see them, until TakeStaged hands them over as
  // one change (for ApplyChange, board/write_ahead.h) or DiscardStaged drops
  // them; either ends the staging. Writes past the capacity's last record
  // are refused.
  void BeginStaging();
  ListChange TakeStaged();
  void DiscardStaged();
  bool staging() const { return staging_; }

 private:
  explicit BoardFile(int fd) : fd_(fd) {}
  int SetLock(short type);
  // The slot's bytes as staged, else as the file holds them (zeros past its end).
  Record::Bytes& StagedSlot(int64_t slot);
  void EndStaging();
  int fd_;
  bool written_ = false;
  bool staging_ = false;
  int64_t position_ = 0;       // while staging
  int64_t staged_length_ = 0;  // while staging: the file's length with the staged writes
  std::map<int64_t, Record::Bytes> staged_;  // by slot from 0
};

}  // namespace zelto::board
