#include "board/file_view.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace zelto::board {
namespace {

// The copy out of a map in progress on this thread: a SIGBUS meanwhile jumps
// back to it.
thread_local sigjmp_buf* copy_in_progress = nullptr;
struct sigaction earlier_handler {};

void OnBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* copy = copy_in_progress) siglongjmp(*copy, 1);
  // Not a copy of ours: the fault is handled as it was before, by the
  // earlier handler or (the default) by ending the process when the
  // faulting instruction runs again.
  if (earlier_handler.sa_flags & SA_SIGINFO) {
    earlier_handler.sa_sigaction(signal, info, context);
  } else if (earlier_handler.sa_handler != SIG_DFL && earlier_handler.sa_handler != SIG_IGN) {
    earlier_handler.sa_handler(signal);
  } else {
    ::sigaction(SIGBUS, &earlier_handler, nullptr);
  }
}

void CatchBusErrors() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &earlier_handler);
  });
}

// Copies size bytes from the map; false when a page of them lies past the
// file's end (the file was cut shorter since its length was seen).
bool CopyOut(void* out, const char* from, size_t size) {
  sigjmp_buf jump;
  sigjmp_buf* const outer = copy_in_progress;
  if (sigsetjmp(jump, 0) != 0) {
    copy_in_progress = outer;
    return false;
  }
  copy_in_progress = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_in_progress = outer;
  return true;
}

// File systems whose caches are kept per machine.
constexpr long kNetworkFileSystems[] = {
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x01021997,  // 9P
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x65735546,  // FUSE (sshfs and the like)
};

}  // namespace

bool FileView::MapsCoherently(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return std::find(std::begin(kNetworkFileSystems), std::end(kNetworkFileSystems), type) ==
         std::end(kNetworkFileSystems);
}

FileView::FileView(int fd, size_t span) : fd_(fd) {
  struct stat st {};
  if (span == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !MapsCoherently(fd)) return;
  void* map = ::mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  CatchBusErrors();
  map_ = static_cast<const char*>(map);
  span_ = span;
  length_ = st.st_size;
}

FileView::~FileView() {
  if (map_) ::munmap(const_cast<char*>(map_), span_);
}

int64_t FileView::Refresh() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  length_ = st.st_size;
  return length_;
}

ssize_t FileView::ReadThrough(void* out, size_t size, int64_t at) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(out) + done, size - done, at + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t FileView::Read(void* out, size_t size, int64_t at) {
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  const auto end = at + static_cast<int64_t>(size);
  if (map_ == nullptr || end > static_cast<int64_t>(span_)) return ReadThrough(out, size, at);
  // Past the length last seen, the file may have grown since.
  if (end > length_ && Refresh() < 0) return ReadThrough(out, size, at);
  const auto have = static_cast<size_t>(std::clamp<int64_t>(length_ - at, 0, static_cast<int64_t>(size)));
  if (have > 0 && !CopyOut(out, map_ + at, have)) {
    Refresh();
    return ReadThrough(out, size, at);
  }
  return static_cast<ssize_t>(have);
}

}  // namespace zelto::board
