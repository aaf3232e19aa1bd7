#include "board/files.h"

#include "board/durable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <cstring>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace zelto::board {
namespace {

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> BoardDir::Find(std::string_view name) const {
  if (!IsPlainName(name)) return std::nullopt;
  const std::string wanted(name);
  std::error_code error;
  if (std::filesystem::exists(root_ / wanted, error)) return root_ / wanted;
  // Sorted, so that of two names that differ only in case the same one wins
  // every time.
  std::vector<std::string> matches;
  for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
    std::string candidate = entry.path().filename().string();
    if (::strcasecmp(candidate.c_str(), wanted.c_str()) == 0) matches.push_back(std::move(candidate));
  }
  if (matches.empty()) return std::nullopt;
  std::sort(matches.begin(), matches.end());
  return root_ / matches.front();
}

std::optional<std::filesystem::path> BoardDir::PathFor(std::string_view name) const {
  if (!IsPlainName(name)) return std::nullopt;
  if (auto found = Find(name)) return found;
  return root_ / std::string(name);
}

mode_t NewFileMode(const std::filesystem::path& file) {
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  struct stat found {};
  const auto list = BoardDir(dir).Find("zelto.dat");
  if (list && ::lstat(list->c_str(), &found) == 0 && S_ISREG(found.st_mode)) return found.st_mode & 0666;
  if (::stat(dir.c_str(), &found) == 0) return found.st_mode & 0666;
  return 0644;
}

std::string UserName(uid_t uid) {
  if (const passwd* user = ::getpwuid(uid)) return user->pw_name;
  return "user " + std::to_string(uid);
}

void SyncDirectory(const std::filesystem::path& dir) { SyncDirectoryOf(dir); }

int CreateTemporary(const std::filesystem::path& path, mode_t mode, std::filesystem::path& made) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (int attempt = 0;; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) return -1;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
    made = dir / ("." + path.filename().string() + suffix);
    const int fd = Calls().open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || attempt >= 16) return fd;
  }
}

std::unique_ptr<BoardFile> BoardFile::Open(const std::filesystem::path& path, std::string_view mode) {
  int flags;
  if (mode == "r+")
    flags = O_RDWR;
  else if (mode == "w+")
    // Created when missing, but never emptied: the door asks "w+" only after
    // "r+" found no file, and meanwhile another caller's door may have
    // created it and stored an entry (or "r+" failed for a passing reason,
    // such as no descriptor free). Emptying it then would lose the list.
    flags = O_RDWR | O_CREAT;
  else if (mode == "r")
    flags = O_RDONLY;
  else
    return nullptr;
  // The mode counts only when the file is made.
  int fd = OpenFile(path, flags, (flags & O_CREAT) ? NewFileMode(path) : 0);
  if (fd < 0) return nullptr;
  return std::unique_ptr<BoardFile>(new BoardFile(fd));
}

namespace {
// The view spans the longest list the door keeps, rounded to whole pages.
size_t ViewSpan() {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = size_t{kEntryCapacity} * kRecordSize;
  return (bytes + page - 1) / page * page;
}
}  // namespace

BoardFile::BoardFile(int fd) : fd_(fd), view_(fd, ViewSpan()) {}

BoardFile::~BoardFile() {
  // The entry file is the board's data: make it durable before letting go.
  if (written_) Calls().fdatasync(fd_);
  ::close(fd_);
}

namespace {
constexpr auto kSlotBytes = static_cast<int64_t>(kRecordSize);
constexpr int64_t kStagedLimit = int64_t{kEntryCapacity} * kSlotBytes;
}  // namespace

int64_t BoardFile::Size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

void BoardFile::BeginStaging() {
  if (staging_) return;
  staged_length_ = std::max<int64_t>(view_.Refresh(), 0);
  staged_.clear();
  staging_ = true;
}

Record::Bytes& BoardFile::StagedSlot(int64_t slot) {
  auto [it, fresh] = staged_.try_emplace(slot);
  if (fresh) {
    it->second.fill('\0');
    if (view_.Read(it->second.data(), kSlotBytes, slot * kSlotBytes) < 0) it->second.fill('\0');
  }
  return it->second;
}

void BoardFile::EndStaging() {
  staging_ = false;
  staged_.clear();
}

ListChange BoardFile::TakeStaged() {
  ListChange change;
  for (const auto& [slot, bytes] : staged_) change.Put(static_cast<int32_t>(slot + 1), Record(bytes));
  change.SetLength(staged_length_);
  EndStaging();
  return change;
}

void BoardFile::DiscardStaged() {
  if (staging_) EndStaging();
}

uint16_t BoardFile::Read(void* buffer, uint16_t size, uint16_t count) {
  const size_t total = size_t{size} * count;
  if (buffer == nullptr || total == 0) return 0;
  if (staging_) {
    const auto have = static_cast<size_t>(std::clamp<int64_t>(staged_length_ - position_, 0, static_cast<int64_t>(total)));
    char* out = static_cast<char*>(buffer);
    for (size_t done = 0; done < have;) {
      const int64_t at = position_ + static_cast<int64_t>(done), slot = at / kSlotBytes, in = at % kSlotBytes;
      const size_t n = std::min(have - done, static_cast<size_t>(kSlotBytes - in));
      if (auto it = staged_.find(slot); it != staged_.end()) {
        std::memcpy(out + done, it->second.data() + in, n);
      } else {
        const ssize_t got = view_.Read(out + done, n, at);
        if (got < static_cast<ssize_t>(n)) std::memset(out + done + std::max<ssize_t>(got, 0), 0, n - std::max<ssize_t>(got, 0));
      }
      done += n;
    }
    position_ += static_cast<int64_t>(have);
    return static_cast<uint16_t>(have / size);
  }
  const ssize_t got = view_.Read(buffer, total, position_);
  const size_t done = got > 0 ? static_cast<size_t>(got) : 0;
  position_ += static_cast<int64_t>(done);
  return static_cast<uint16_t>(done / size);
}

uint16_t BoardFile::Write(const void* buffer, uint16_t size, uint16_t count) {
  const size_t total = size_t{size} * count;
  if (buffer == nullptr || total == 0) return 0;
  if (staging_) {
    const auto room = static_cast<size_t>(std::clamp<int64_t>(kStagedLimit - position_, 0, static_cast<int64_t>(total)));
    const size_t whole = room / size * size;
    const char* in = static_cast<const char*>(buffer);
    for (size_t done = 0; done < whole;) {
      const int64_t at = position_ + static_cast<int64_t>(done), slot = at / kSlotBytes, off = at % kSlotBytes;
      const size_t n = std::min(whole - done, static_cast<size_t>(kSlotBytes - off));
      std::memcpy(StagedSlot(slot).data() + off, in + done, n);
      done += n;
    }
    position_ += static_cast<int64_t>(whole);
    staged_length_ = std::max(staged_length_, position_);
    return static_cast<uint16_t>(whole / size);
  }
  int error = 0;
  const size_t done = WriteUpTo(fd_, buffer, total, position_, error);
  position_ += static_cast<int64_t>(done);
  if (done > 0) written_ = true;
  return static_cast<uint16_t>(done / size);
}

int BoardFile::Seek(int32_t offset, int origin) {
  int64_t base = -1;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    // The file's end is looked at anew (another writer may have moved it).
    case 2: base = staging_ ? staged_length_ : view_.Refresh(); break;
    default: return -1;
  }
  if (base < 0 || base + offset < 0) return -1;
  position_ = base + offset;
  return 0;
}

int32_t BoardFile::Tell() const { return position_ > INT32_MAX ? -1 : static_cast<int32_t>(position_); }

int BoardFile::Lock(bool take) { return SetLock(take ? F_WRLCK : F_UNLCK); }

int BoardFile::LockShared() { return SetLock(F_RDLCK); }

int BoardFile::Sync() { return Calls().fdatasync(fd_) == 0 ? 0 : errno; }

int BoardFile::SetLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however long
  // Locks of the open file description, so closing another descriptor of the
  // same file does not drop them.
  return ::fcntl(fd_, F_OFD_SETLKW, &lock) == 0 ? 0 : errno;
}

}  // namespace zelto::board
