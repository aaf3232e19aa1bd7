#include "board/store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "board/durable.h"
#include "board/journal.h"
#include "board/write_ahead.h"

namespace zelto::board {
namespace {

// Records read or written by one call: 160 KiB.
constexpr size_t kBlock = 256;

int32_t OffsetOf(int32_t entry) { return (entry - 1) * static_cast<int32_t>(kRecordSize); }

// A length past what the door's 32-bit offsets reach is no list.
constexpr int64_t kLongestFile = INT32_MAX;

std::string Reason(int error) { return error == 0 ? "short read or write" : ErrorText(error); }

// Set by LeaveCrashedChanges: why this run finishes no crashed change.
std::string& LeftWhy() {
  static std::string why;
  return why;
}

}  // namespace

void EntryStore::LeaveCrashedChanges(std::string why) { LeftWhy() = std::move(why); }
bool EntryStore::WritesNothing() { return !LeftWhy().empty(); }

EntryStore::EntryStore(const BoardDir& board, Access access) : board_(board), writable_(access == Access::kWrite) {
  auto found = board.Find(kEntryFileName);
  path_ = found ? *found : board.root() / std::string(kEntryFileName);
  if (!found) {
    if (!writable_) return;  // an empty list
    // Created only when missing, and never truncated: a door may create
    // and fill it at the same moment.
    int fd = OpenFile(path_, O_RDWR | O_CREAT | O_EXCL, NewFileMode(path_));
    if (fd < 0 && errno != EEXIST) Failed("cannot create", errno);
    if (fd >= 0) ::close(fd);
  }
  errno = 0;
  file_ = BoardFile::Open(path_, writable_ ? "r+" : "r");
  if (!file_) throw StoreError(OpenError(path_, errno));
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
    if (error == EINTR) continue;
    if (error != 0) Failed("cannot lock", error);
    Lock lock(file_.get(), writable_);
    if (!LeftWhy().empty() && HasPendingChange(board_)) throw StoreError(LeftWhy());
    if (writable_) {
      if (auto recovery = Recover(board_, path_, "sysop")) {
        if (!recovery->id.empty())
          std::fprintf(stderr, "zelto: %s: a change cut short by a crash, %s, is %s (see zelto log)\n",
                       path_.filename().c_str(), recovery->id.c_str(), recovery->undone ? "undone" : "finished");
        if (!recovery->problem.empty()) std::fprintf(stderr, "zelto: %s\n", recovery->problem.c_str());
      }
      return lock;
    }
    if (!HasPendingChange(board_)) return lock;
    // Finished under the write lock, which waits for this one to go.
    file_->Lock(false);
    try {
      EntryStore writer(board_, Access::kWrite);
      auto finish = writer.TakeLock();
    } catch (const StoreError& e) {
      throw StoreError(std::string(e.what()) +
                       " (a change cut short by a crash waits to be finished by a user who can write the board)");
    }
  }
}

void EntryStore::Failed(const std::string& what, int error) const {
  throw StoreError(path_.string() + ": " + what + ": " + Reason(error));
}

int64_t EntryStore::Length() {
  const int64_t length = file_ ? file_->Size() : 0;
  if (length < 0) Failed("cannot read", errno);
  if (length > kLongestFile)
    throw StoreError(path_.string() + ": " + std::to_string(length) +
                     " bytes, more than any list of entries holds: the file is damaged");
  return length;
}

size_t EntryStore::ReadRecords(int32_t first, size_t count, Record* out) {
  if (!file_ || count == 0) return 0;
  const int64_t whole = Length() / static_cast<int64_t>(kRecordSize);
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

Applied EntryStore::Apply(const ListChange& change, Change& line) {
  if (!file_ || !writable_) throw StoreError(path_.string() + ": opened only to read");
  Length();  // a damaged file is never written
  return ApplyChange(board_, path_, change, line);
}

ListChange EntryStore::Removal(std::vector<int32_t> entries, int32_t count) {
  ListChange change;
  if (entries.empty()) return change;
  std::sort(entries.begin(), entries.end());
  // From the first entry removed on, the entries kept move up together.
  const int32_t first = entries.front();
  std::vector<Record> block(kBlock);
  size_t next_removed = 0;
  int32_t to = first;
  for (int32_t entry = first; entry <= count;) {
    const size_t want = std::min<size_t>(kBlock, static_cast<size_t>(count - entry + 1));
    if (ReadRecords(entry, want, block.data()) != want) Failed("cannot read entry " + std::to_string(entry), errno);
    for (size_t i = 0; i < want; ++i, ++entry) {
      if (next_removed < entries.size() && entries[next_removed] == entry) {
        ++next_removed;
        continue;
      }
      if (to != entry) change.Put(to, block[i]);
      ++to;
    }
  }
  for (; to <= count; ++to) change.Blank(to);
  return change;
}

}  // namespace zelto::board
