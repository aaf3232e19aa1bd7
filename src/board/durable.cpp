#include "board/durable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <cstdio>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::board {
namespace {

ssize_t SystemPwrite(int fd, const void* data, size_t size, off_t at) { return ::pwrite(fd, data, size, at); }
int SystemFdatasync(int fd) { return ::fdatasync(fd); }
int SystemFsync(int fd) { return ::fsync(fd); }
int SystemFtruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemRename(const char* from, const char* to) { return ::rename(from, to); }
ssize_t SystemPread(int fd, void* data, size_t size, off_t at) { return ::pread(fd, data, size, at); }

// The files whose writes must stay the board's own: another hard link to
// one would carry them to a file elsewhere.
bool OneLinkOnly(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  for (const char* own : {"zelto.dat", "zelto.log", "zelto.wal"})
    if (::strcasecmp(name.c_str(), own) == 0) return true;
  return false;
}


}  // namespace

FileCalls& Calls() {
  static FileCalls calls{SystemPwrite, SystemFdatasync, SystemFsync, SystemFtruncate,
                         SystemOpen,   SystemRename,    SystemPread};
  return calls;
}

std::string ErrorText(int error) {
  switch (error) {
    case kNotRegularFile: return "not a regular file";
    case kHardLinked: return "another hard link stands for it elsewhere";
    default: return std::strerror(error);
  }
}

std::string OpenError(const std::filesystem::path& path, int error, std::string_view what) {
  switch (error) {
    case kNotRegularFile: return path.string() + " is not a regular file";
    case kHardLinked:
      return path.string() + " has another hard link, which zelto never writes through: make it a file of its own";
    default: return path.string() + ": " + std::string(what) + ": " + std::strerror(error);
  }
}

int OpenFile(const std::filesystem::path& path, int flags, mode_t mode) {
  // Looked at first, so that a device is never opened at all.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = kNotRegularFile;
    return -1;
  }
  const int fd = Calls().open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  // Looked at again through the descriptor: the name may have changed
  // between.
  int error = 0;
  if (::fstat(fd, &st) != 0) error = errno;
  else if (!S_ISREG(st.st_mode)) error = kNotRegularFile;
  else if (st.st_nlink > 1 && OneLinkOnly(path)) error = kHardLinked;
  else if (!(flags & O_NONBLOCK)) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int ReadWholeFile(const std::filesystem::path& path, std::string& bytes, size_t limit) {
  bytes.clear();
  Fd fd(OpenFile(path, O_RDONLY));
  if (!fd.ok()) return errno;
  return ReadWhole(fd.get(), bytes, limit);
}

int ReadWhole(int fd, std::string& bytes, size_t limit) {
  bytes.clear();
  char block[64 * 1024];
  for (off_t at = 0; bytes.size() <= limit;) {
    const ssize_t n = Calls().pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    bytes.append(block, std::min(static_cast<size_t>(n), limit + 1 - bytes.size()));
    at += n;
  }
  return 0;
}

size_t WriteUpTo(int fd, const void* data, size_t size, off_t at, int& error) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  error = 0;
  while (done < size) {
    const ssize_t n = Calls().pwrite(fd, bytes + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t ReadUpTo(int fd, void* data, size_t size, off_t at) {
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = Calls().pread(fd, bytes + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

int WriteAll(int fd, const void* data, size_t size, off_t at) {
  int error = 0;
  WriteUpTo(fd, data, size, at, error);
  return error;
}

bool ReadAll(int fd, void* data, size_t size, off_t at) { return ReadUpTo(fd, data, size, at) == size; }

int SyncDirectoryOf(const std::filesystem::path& dir) {
  Fd fd(Calls().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.ok()) return errno;
  return Calls().fsync(fd.get()) == 0 ? 0 : errno;
}

Replacement::Replacement(const std::filesystem::path& path, mode_t mode) : path_(path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (int attempt = 0;; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) {
      error_ = errno;
      return;
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
    temporary_ = dir / ("." + path.filename().string() + suffix);
    fd_ = Fd(Calls().open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd_.ok()) return;
    if (errno != EEXIST || attempt >= 16) {
      error_ = errno;
      temporary_.clear();  // none was made
      return;
    }
  }
}

Replacement::~Replacement() {
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool Replacement::Write(std::string_view bytes) {
  if (error_ == 0) error_ = WriteAll(fd_.get(), bytes.data(), bytes.size(), at_);
  at_ += static_cast<off_t>(bytes.size());
  return error_ == 0;
}

int Replacement::Commit() {
  if (error_ == 0 && Calls().fdatasync(fd_.get()) != 0) error_ = errno;
  if (error_ == 0) {
    if (::close(fd_.release()) != 0) error_ = errno;
  }
  if (error_ == 0 && Calls().rename(temporary_.c_str(), path_.c_str()) != 0) error_ = errno;
  if (error_ != 0) return error_;
  committed_ = true;
  // The rename is on disk with the directory; a directory that cannot be
  // synced leaves the new file in place all the same.
  SyncDirectoryOf(path_.has_parent_path() ? path_.parent_path() : std::filesystem::path("."));
  return 0;
}

int ReplaceFile(const std::filesystem::path& dir, std::string_view name, std::string_view bytes, mode_t mode) {
  Replacement file(dir / std::string(name), mode);
  if (!file.Write(bytes)) return file.error();
  return file.Commit();
}

}  // namespace zelto::board
