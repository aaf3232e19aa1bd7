#include "board/store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace zelto::board {
namespace {

// Records read or written by one call: 160 KiB.
constexpr size_t kBlock = 256;

int32_t OffsetOf(int32_t entry) { return (entry - 1) * static_cast<int32_t>(kRecordSize); }

std::string Reason(int error) { return error == 0 ? "short read or write" : std::strerror(error); }

}  // namespace

EntryStore::EntryStore(const BoardDir& board, Access access) : writable_(access == Access::kWrite) {
  auto found = board.Find(kEntryFileName);
  path_ = found ? *found : board.root() / std::string(kEntryFileName);
  if (!found) {
    if (!writable_) return;  // an empty list
    // Created only when missing, and never truncated: a door may create
    // and fill it at the same moment.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode(path_));
    if (fd < 0 && errno != EEXIST) Failed("cannot create", errno);
    if (fd >= 0) ::close(fd);
  }
  errno = 0;
  file_ = BoardFile::Open(path_, writable_ ? "r+" : "r");
  if (!file_) Failed("cannot open", errno);
}

EntryStore::~EntryStore() = default;

EntryStore::Lock::Lock(BoardFile* file, bool hold_signals) : file_(file) {
  if (!hold_signals) return;
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&held, signal);
  signals_held_ = pthread_sigmask(SIG_BLOCK, &held, &saved_mask_) == 0;
}

EntryStore::Lock::~Lock() {
  if (file_) file_->Lock(false);
  // Given back only now, so that a signal that came meanwhile ends the
  // process with the change whole and the lock free.
  if (signals_held_) pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

EntryStore::Lock EntryStore::TakeLock() {
  if (!file_) return Lock(nullptr, false);
  for (;;) {
    int error = writable_ ? file_->Lock(true) : file_->LockShared();
    if (error == 0) return Lock(file_.get(), writable_);
    if (error != EINTR) Failed("cannot lock", error);
  }
}

void EntryStore::Failed(const std::string& what, int error) const {
  throw StoreError(path_.string() + ": " + what + ": " + Reason(error));
}

size_t EntryStore::ReadRecords(int32_t first, size_t count, Record* out) {
  if (!file_ || count == 0) return 0;
  if (file_->Seek(0, 2) != 0) Failed("cannot read", errno);
  const int64_t whole = file_->Tell() / static_cast<int64_t>(kRecordSize);
  if (first > whole) return 0;
  count = std::min<size_t>(count, static_cast<size_t>(whole - first + 1));
  errno = 0;
  if (file_->Seek(OffsetOf(first), 0) != 0) Failed("cannot read entry " + std::to_string(first), errno);
  std::vector<char> bytes(count * kRecordSize);
  const size_t got = file_->Read(bytes.data(), kRecordSize, static_cast<uint16_t>(count));
  if (got != count) Failed("cannot read entry " + std::to_string(first + static_cast<int32_t>(got)), errno);
  for (size_t i = 0; i < got; ++i) out[i] = Record::FromBytes({bytes.data() + i * kRecordSize, kRecordSize});
  return got;
}

void EntryStore::WriteRecords(int32_t first, size_t count, const Record* records) {
  if (!file_ || !writable_) throw StoreError(path_.string() + ": opened only to read");
  errno = 0;
  if (file_->Seek(OffsetOf(first), 0) != 0) Failed("cannot write entry " + std::to_string(first), errno);
  static_assert(sizeof(Record) == kRecordSize);
  const size_t done = file_->Write(records, kRecordSize, static_cast<uint16_t>(count));
  if (done != count) Failed("cannot write entry " + std::to_string(first + static_cast<int32_t>(done)), errno);
}

void EntryStore::ForEach(const std::function<void(int32_t, const Record&)>& fn) {
  std::vector<Record> block(kBlock);
  int32_t entry = 1;
  while (entry <= kEntryCapacity) {
    const size_t want = std::min<size_t>(kBlock, static_cast<size_t>(kEntryCapacity - entry + 1));
    const size_t got = ReadRecords(entry, want, block.data());
    for (size_t i = 0; i < got; ++i, ++entry) {
      if (block[i].IsBlank()) return;
      fn(entry, block[i]);
    }
    if (got < want) return;
  }
}

int32_t EntryStore::Count() {
  int32_t count = 0;
  ForEach([&](int32_t entry, const Record&) { count = entry; });
  return count;
}

RecordList EntryStore::ReadAll() {
  RecordList list;
  ForEach([&](int32_t, const Record& record) { list.push_back(record); });
  return list;
}

Record EntryStore::Read(int32_t entry) {
  Record record;
  if (entry < 1 || ReadRecords(entry, 1, &record) != 1) throw StoreError(path_.string() + ": no entry " + std::to_string(entry));
  return record;
}

void EntryStore::Write(int32_t entry, const Record& record) { WriteRecords(entry, 1, &record); }

void EntryStore::WriteRun(int32_t first, const RecordList& records) {
  std::vector<Record> block;
  block.reserve(std::min(kBlock, records.size()));
  for (size_t i = 0; i < records.size(); i += kBlock) {
    block.clear();
    for (size_t j = i; j < std::min(records.size(), i + kBlock); ++j) block.push_back(records[j]);
    WriteRecords(first + static_cast<int32_t>(i), block.size(), block.data());
  }
}

void EntryStore::Remove(int32_t entry, int32_t count) {
  std::vector<Record> block(kBlock);
  // Each block is read whole before it is written one slot lower, so no
  // record is overwritten before it has been read.
  for (int32_t to = entry; to < count;) {
    const size_t want = std::min<size_t>(kBlock, static_cast<size_t>(count - to));
    if (ReadRecords(to + 1, want, block.data()) != want) Failed("cannot read entry " + std::to_string(to + 1), errno);
    WriteRecords(to, want, block.data());
    to += static_cast<int32_t>(want);
  }
  Write(count, Record());
}

void EntryStore::RemoveEntries(std::vector<int32_t> entries, int32_t count) {
  if (entries.empty()) return;
  std::sort(entries.begin(), entries.end());
  if (entries.size() == 1) return Remove(entries[0], count);
  // From the first entry removed on, the entries kept move up together; a
  // record's new slot is never after its old one, so writing them in
  // ascending order overwrites only records already read.
  const int32_t first = entries.front();
  RecordList kept;  // packed: a whole list of kept entries costs what its texts hold
  std::vector<Record> block(kBlock);
  size_t next_removed = 0;
  for (int32_t entry = first; entry <= count;) {
    const size_t want = std::min<size_t>(kBlock, static_cast<size_t>(count - entry + 1));
    if (ReadRecords(entry, want, block.data()) != want) Failed("cannot read entry " + std::to_string(entry), errno);
    for (size_t i = 0; i < want; ++i, ++entry) {
      if (next_removed < entries.size() && entries[next_removed] == entry) {
        ++next_removed;
        continue;
      }
      kept.push_back(block[i]);
    }
  }
  WriteRun(first, kept);
  const std::vector<Record> blanks(std::min(kBlock, entries.size()));
  for (int32_t entry = first + static_cast<int32_t>(kept.size()); entry <= count;) {
    const size_t n = std::min<size_t>(blanks.size(), static_cast<size_t>(count - entry + 1));
    WriteRecords(entry, n, blanks.data());
    entry += static_cast<int32_t>(n);
  }
}

void EntryStore::Sync() {
  if (file_ && writable_)
    if (int error = file_->Sync(); error != 0) Failed("cannot write", error);
}

}  // namespace zelto::board
