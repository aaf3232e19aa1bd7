// Durable I/O of the board's files: every call that opens, writes, syncs,
// truncates or renames one goes through Calls(), so that the crash tests can
// put a layer between that stops or fails any of them, and the rules for
// opening a file of the board are kept here once:
//   - a symbolic link is never followed (a planted one could aim the writes
//     anywhere): opening one fails with ELOOP;
//   - only a regular file is opened: a FIFO, socket, device or directory
//     planted at a board file's name is refused (kNotRegularFile) without
//     waiting, since the open never blocks (O_NONBLOCK, cleared once the
//     file is known to be a regular one);
//   - zelto.dat, zelto.log and zelto.wal are refused when they have another
//     hard link (kHardLinked): the writes would reach a file elsewhere.
// So no open of a board file waits on anything, and a command that holds
// the list's lock (and with it the signals that end a process, until the
// change is whole) never waits there on what another process controls.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "board/fd.h"

namespace zelto::board {

// The system calls through which the board's files are opened and changed,
// in one place so that tests can put a layer between that fails or stops
// any of them.
struct FileCalls {
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t at);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);  // of a directory
  int (*ftruncate)(int fd, off_t size);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*rename)(const char* from, const char* to);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t at);
};
FileCalls& Calls();

// Errors of OpenFile's own, beyond the system's errno values.
inline constexpr int kNotRegularFile = 0x10001;  // a FIFO, socket, device or directory
inline constexpr int kHardLinked = 0x10002;      // zelto.dat, .log or .wal with another hard link

// strerror(error), or the words for kNotRegularFile and kHardLinked.
std::string ErrorText(int error);

// One line for a file that could not be opened: "PATH is not a regular
// file", "PATH has another hard link, ...", else "PATH: WHAT: strerror".
std::string OpenError(const std::filesystem::path& path, int error, std::string_view what = "cannot open");

// Opens a board file (flags as open(2)'s; mode when O_CREAT makes it) by the
// rules above; the descriptor, or -1 with errno set (ELOOP, kNotRegularFile,
// kHardLinked or the system's).
int OpenFile(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Reads the whole of the board file at path, opened by the rules above, into
// bytes: at most limit bytes and one more, so that the caller can tell a file
// larger than it takes. 0, or the errno (ENOENT when there is none,
// kNotRegularFile, ELOOP, ...).
int ReadWholeFile(const std::filesystem::path& path, std::string& bytes, size_t limit = SIZE_MAX - 1);
// The same for a file already open, read from its start.
int ReadWhole(int fd, std::string& bytes, size_t limit = SIZE_MAX - 1);

// The bytes written of size at at, stopping at the first failure (error set
// to its errno, or ENOSPC for a write that wrote nothing; 0 when all went).
size_t WriteUpTo(int fd, const void* data, size_t size, off_t at, int& error);
// The bytes read of size at at, stopping at the end of the file or the first
// failure (errno set).
size_t ReadUpTo(int fd, void* data, size_t size, off_t at);

// 0, or the errno of a write that did not go whole (ENOSPC for one that
// wrote nothing); retried when a signal cuts it short.
int WriteAll(int fd, const void* data, size_t size, off_t at);

// True when size bytes were read at at; false on a short read or an error
// (errno set, 0 at the end of the file).
bool ReadAll(int fd, void* data, size_t size, off_t at);

// 0, or the errno of the sync of zelto's own directory dir (a file made or
// renamed in it).
int SyncDirectoryOf(const std::filesystem::path& dir);

// A file that replaces another whole: written under a random temporary name
// beside it (made with O_EXCL, so no link or file planted there is used),
// synced, renamed over it and the directory synced, so that a crash leaves
// the old file or the new one, never half of either. Every file the board
// replaces whole (zelto.chk, zelto.sync, a compacted zelto.log, an export,
// zelto init's files) is written through one.
class Replacement {
 public:
  // Makes the temporary file beside path with mode (narrowed by the umask);
  // error() says when it could not be made.
  Replacement(const std::filesystem::path& path, mode_t mode);
  ~Replacement();  // a temporary file not committed goes
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The temporary file's descriptor (for fchmod and fchown before Commit),
  // -1 when it could not be made; and its path.
  int fd() const { return fd_.get(); }
  const std::filesystem::path& temporary() const { return temporary_; }
  // 0, or the errno of the first step that failed.
  int error() const { return error_; }

  // Appends bytes; false once anything has failed.
  bool Write(std::string_view bytes);
  // Syncs the file, renames it over path and syncs the directory; 0 or the
  // errno of the step that failed (the temporary file then goes).
  int Commit();

 private:
  std::filesystem::path path_, temporary_;
  Fd fd_;
  off_t at_ = 0;
  int error_ = 0;
  bool committed_ = false;
};

// Replaces the file name in dir by bytes, through a Replacement with mode;
// 0 or the errno of the step that failed.
int ReplaceFile(const std::filesystem::path& dir, std::string_view name, std::string_view bytes, mode_t mode);

}  // namespace zelto::board
