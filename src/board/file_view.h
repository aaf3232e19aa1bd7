// A file's bytes read through a shared read-only memory map of it, so that a
// read costs a copy rather than a system call, and sees what another process
// wrote the moment it was written (the map is the kernel's page cache for the
// file, the same bytes read() would give).
//
// The map spans a fixed number of bytes from the start, whatever the file's
// length, so a file that grows never needs a new map; bytes past the span are
// read with pread. The file's length is known from the last look (fstat) and
// looked at again when a read reaches past it, and on Refresh: the file may
// have been cut shorter meanwhile by another process, and then a copy that
// touches a page past its new end would fault (SIGBUS). That fault is caught,
// and the read is made again with pread, which gives the bytes the file now
// holds.
//
// On a network file system (NFS, SMB, 9P, AFS, FUSE) one machine's map does
// not see another's writes, so there every read is a pread, which the file
// system keeps coherent under the file's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace zelto::board {

class FileView {
 public:
  // A view of fd (which stays the caller's) over its first span bytes; with
  // no map (span 0, a network file system, a file that cannot be mapped)
  // every read is a pread.
  FileView(int fd, size_t span);
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Like pread: up to size bytes from at into out, fewer at the file's end;
  // -1 with errno on failure.
  ssize_t Read(void* out, size_t size, int64_t at);
  // Looks at the file's length again; the length, -1 with errno on failure.
  int64_t Refresh();
  bool mapped() const { return map_ != nullptr; }

  // Whether files on the file system of fd can be read through a map that
  // sees every writer's changes at once (false on network file systems).
  static bool MapsCoherently(int fd);

 private:
  ssize_t ReadThrough(void* out, size_t size, int64_t at) const;
  int fd_;
  const char* map_ = nullptr;
  size_t span_ = 0;
  int64_t length_ = -1;  // as last seen
};

}  // namespace zelto::board
