#include "store/entries.h"

#include <cstring>

#include "screens/list_window.h"
#include "shell/plugin.h"

EntryRecord EntryBuffer;
const EntryRecord BlankEntry{};
HostFile EntryFile = nullptr;
int16_t EntryCount = 0;

namespace {
constexpr const char kEntryFileName[] = "zelto.dat";
constexpr const char kOpenExisting[] = "r+";
constexpr const char kCreateEmpty[] = "w+";

constexpr const char kMovingPointerFailure[] = "ERROR MOVING POINTER";
constexpr const char kReadingFailure[] = "READING FAILURE";
constexpr const char kWritingFailure[] = "WRITING FAILURE!!!";

constexpr int16_t kFromStart = 0;
constexpr int16_t kFromEnd = 2;

constexpr int16_t kTakeLock = 1;
constexpr int16_t kReleaseLock = 0;

char FieldScratch[kFieldSize + 1];

// Records read only to be looked at (counting, checking), so that EntryBuffer
// keeps what its user put there.
EntryRecord ScratchRecord;

// Counts the live entries from the start of the file, reading each record
// into record. Stops at the first blank record, at a failed seek or read
// (complete is then false), and at the capacity.
int16_t CountEntries(EntryRecord& record, bool* complete) {
  *complete = true;
  if (EntryFile == nullptr) return 0;
  HostSeekFile(EntryFile, 0, kFromEnd);
  const int32_t length = HostTellFile(EntryFile);
  if (length < 0) *complete = false;
  const int32_t records = length > 0 ? length / kEntrySize : 0;
  int16_t count = 0;
  while (count < records && count < kEntryCapacity) {
    if (HostSeekFile(EntryFile, EntryOffset(count + 1), kFromStart) != 0 ||
        HostReadFile(&record, kEntrySize, 1, EntryFile) != 1) {
      *complete = false;
      break;
    }
    if (!IsLiveEntry(record)) break;
    ++count;
  }
  return count;
}

// True when the record at entry is byte for byte the one the list window
// showed on its first row.
bool StillShownFirst(int16_t entry) {
  if (HostSeekFile(EntryFile, EntryOffset(entry), kFromStart) != 0) return false;
  if (HostReadFile(&ScratchRecord, kEntrySize, 1, EntryFile) != 1) return false;
  return std::memcmp(&ScratchRecord, &ListFirstRow, kEntrySize) == 0;
}

// Moves entry CurrentEntry + 1 into the slot of entry CurrentEntry. Returns
// the failure to report, or null when the record moved.
const char* MoveNextEntryUp() {
  if (HostSeekFile(EntryFile, EntryOffset(CurrentEntry + 1), kFromStart) != 0)
    return kMovingPointerFailure;
  if (HostReadFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) return kReadingFailure;
  HostSeekFile(EntryFile, EntryOffset(CurrentEntry), kFromStart);
  if (HostWriteFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) return kWritingFailure;
  return nullptr;
}
}  // namespace

int32_t EntryOffset(int32_t entry) { return (entry - 1) * int32_t{kEntrySize}; }

bool IsLiveEntry(const EntryRecord& record) {
  return HostCompareText(record.Name, BlankEntry.Name) != 0;
}

const char* FieldText(const char* field) {
  int16_t length = 0;
  while (length < kFieldSize && field[length] != 0) {
    FieldScratch[length] = field[length];
    ++length;
  }
  FieldScratch[length] = 0;
  return FieldScratch;
}

void OpenEntryFile() {
  EntryFile = HostOpenFile(kEntryFileName, kOpenExisting);
  if (EntryFile == nullptr) EntryFile = HostOpenFile(kEntryFileName, kCreateEmpty);
}

bool FreshEntryCount(int16_t* count) {
  bool complete = false;
  *count = CountEntries(ScratchRecord, &complete);
  return complete;
}

void EntryCounter() {
  bool complete = false;
  EntryCount = CountEntries(EntryBuffer, &complete);
  if (EntryCount > 0) {
    if (CurrentEntry < 1) CurrentEntry = 1;
    if (CurrentEntry > EntryCount) CurrentEntry = EntryCount;
  }
}

void DeleteEntry() {
  if (EntryFile == nullptr || CurrentEntry < 1 || CurrentEntry > EntryCount) return;
  if (HostLockFile(EntryFile, kTakeLock) != 0) return;
  // Another caller may have added, deleted or moved entries since the list
  // was drawn: count again, and delete only the entry the caller sees.
  int16_t count = 0;
  if (!FreshEntryCount(&count) || CurrentEntry > count || !StillShownFirst(CurrentEntry)) {
    HostLockFile(EntryFile, kReleaseLock);
    ClearListWindow();
    return;
  }
  for (int16_t remaining = count - CurrentEntry; remaining > 0; --remaining) {
    if (const char* failure = MoveNextEntryUp()) {
      // So far nothing is lost (at most one entry stands in two slots);
      // blanking the last slot now would lose one. No key is awaited while
      // the lock keeps other callers waiting.
      HostLockFile(EntryFile, kReleaseLock);
      HostPrint(failure);
      HostGetKey();
      ClearListWindow();
      return;
    }
    ++CurrentEntry;
  }
  --CurrentEntry;
  HostSeekFile(EntryFile, EntryOffset(count), kFromStart);
  HostWriteFile(&BlankEntry, kEntrySize, 1, EntryFile);
  HostLockFile(EntryFile, kReleaseLock);
  ClearListWindow();
}

void ResetEntryStore() {
  EntryBuffer = BlankEntry;
  ScratchRecord = BlankEntry;
  EntryFile = nullptr;
  EntryCount = 0;
}
