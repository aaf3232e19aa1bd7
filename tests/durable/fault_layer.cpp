#include "durable/fault_layer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/write_ahead.h"

namespace zelto::test {
namespace {

constexpr int64_t kSector = 512;

board::FileCalls system_calls;

ssize_t HookPwrite(int fd, const void* data, size_t size, off_t at) {
  FaultLayer* layer = FaultLayer::current;
  if (!layer->Enter(fd, false) || !layer->WriteAllowed(fd)) return -1;
  size = layer->Room(size);
  if (size == 0) {
    errno = ENOSPC;
    return -1;
  }
  layer->BeforeWrite(fd, at, static_cast<int64_t>(size));
  return system_calls.pwrite(fd, data, size, at);
}

int HookFdatasync(int fd) {
  FaultLayer* layer = FaultLayer::current;
  if (!layer->Enter(fd, true)) return -1;
  const int result = system_calls.fdatasync(fd);
  if (result == 0) layer->Synced(fd);
  return result;
}

int HookFsync(int fd) {
  if (!FaultLayer::current->Enter(fd, true)) return -1;
  return system_calls.fsync(fd);
}

int HookFtruncate(int fd, off_t size) {
  FaultLayer* layer = FaultLayer::current;
  if (!layer->Enter(fd, false)) return -1;
  layer->BeforeTruncate(fd, size);
  return system_calls.ftruncate(fd, size);
}

int HookOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) != O_RDONLY && !FaultLayer::current->OpenAllowed(path)) return -1;
  return system_calls.open(path, flags, mode);
}

int HookRename(const char* from, const char* to) {
  if (!FaultLayer::current->Enter(-1, false)) return -1;
  return system_calls.rename(from, to);
}

int64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

}  // namespace

FaultLayer* FaultLayer::current = nullptr;

FaultLayer::FaultLayer(Mode mode, int64_t at, int error) : mode_(mode), at_(at), error_(error) {
  system_calls = board::Calls();
  current = this;
  board::Calls() = board::FileCalls{HookPwrite, HookFdatasync, HookFsync, HookFtruncate,
                                    HookOpen,   HookRename,    system_calls.pread};
}

FaultLayer::~FaultLayer() {
  board::Calls() = system_calls;
  current = nullptr;
}

size_t FaultLayer::Room(size_t size) {
  const int64_t index = calls_ - 1;  // this call's, counted by Enter
  if (mode_ != Mode::kFull || index < at_) return size;
  return index == at_ ? std::min<size_t>(size, 256) : 0;
}

bool FaultLayer::Enter(int fd, bool) {
  if (crashed_) {
    errno = EIO;  // a dead process makes no more calls
    return false;
  }
  const int64_t index = calls_++;
  {
    std::error_code error;
    call_files_.push_back(
        fd < 0 ? "" : std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).filename().string());
  }
  if (index != at_ || mode_ == Mode::kFull) return true;
  if (mode_ == Mode::kCrash) {
    crashed_ = true;
    throw Crashed{};
  }
  if (mode_ == Mode::kFail) {
    errno = error_;
    return false;
  }
  return true;
}

bool FaultLayer::WriteAllowed(int fd) {
  if (fail_writes_ == 0) return true;
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (path.filename() != fail_write_name_) return true;
  --fail_writes_;
  errno = fail_write_error_;
  return false;
}

bool FaultLayer::OpenAllowed(const char* path) {
  if (crashed_) {
    errno = EIO;
    return false;
  }
  if (fail_opens_ > 0 && std::filesystem::path(path).filename() == fail_open_name_) {
    --fail_opens_;
    errno = fail_open_error_;
    return false;
  }
  return true;
}

FaultLayer::Unsynced& FaultLayer::Of(int fd, std::filesystem::path* path_out) {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  auto [it, fresh] = unsynced_.try_emplace(path);
  if (fresh) it->second.synced_size = SizeOf(fd);
  if (path_out) *path_out = path;
  return it->second;
}

void FaultLayer::Record(int fd, int64_t from, int64_t to) {
  Unsynced& file = Of(fd);
  for (int64_t sector = from / kSector; sector * kSector < to; ++sector) {
    if (file.old.contains(sector)) continue;
    std::string bytes(kSector, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), kSector, sector * kSector);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    file.old.emplace(sector, std::move(bytes));
  }
}

void FaultLayer::BeforeWrite(int fd, int64_t at, int64_t size) { Record(fd, at, at + size); }

void FaultLayer::BeforeTruncate(int fd, int64_t size) {
  const int64_t now = SizeOf(fd);
  if (size < now) Record(fd, size, now);
  else Of(fd);
}

void FaultLayer::Synced(int fd) {
  std::filesystem::path path;
  Unsynced& file = Of(fd, &path);
  file.old.clear();
  file.synced_size = SizeOf(fd);
}

// Whether a power cut has anything to choose for the file: bytes written or
// a length changed since its last sync.
bool FaultLayer::Changed(const std::filesystem::path& path, const Unsynced& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return !file.old.empty() || (!error && static_cast<int64_t>(size) != file.synced_size);
}

template <typename Choose>
void FaultLayer::Cut(Choose choose) {
  for (auto& [path, file] : unsynced_) {
    if (!Changed(path, file)) continue;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    for (const auto& [sector, bytes] : file.old)
      if (choose()) ::pwrite(fd, bytes.data(), bytes.size(), sector * kSector);
    // The length at the sync, or as it came to be.
    if (choose()) ::ftruncate(fd, file.synced_size);
    ::close(fd);
  }
  unsynced_.clear();
}

void FaultLayer::CutPower(std::mt19937& random) {
  Cut([&] { return random() % 2 == 0; });
}

int FaultLayer::Choices() const {
  int choices = 0;
  for (const auto& [path, file] : unsynced_)
    if (Changed(path, file)) choices += static_cast<int>(file.old.size()) + 1;
  return choices;
}

void FaultLayer::CutPower(uint64_t choices) {
  Cut([&] {
    const bool lose = (choices & 1) != 0;
    choices >>= 1;
    return lose;
  });
}

}  // namespace zelto::test
