#include "store/entries.h"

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

char FieldScratch[kFieldSize + 1];

// Counts the live entries from the start of the file, reading each record
// into record. Stops at the first blank record, at a failed seek or read, and
// at the capacity.
int16_t CountEntries(EntryRecord& record) {
  if (EntryFile == nullptr) return 0;
  HostSeekFile(EntryFile, 0, kFromEnd);
  const int32_t length = HostTellFile(EntryFile);
  const int32_t records = length > 0 ? length / kEntrySize : 0;
  int16_t count = 0;
  while (count < records && count < kEntryCapacity) {
    if (HostSeekFile(EntryFile, EntryOffset(count + 1), kFromStart) != 0) break;
    if (HostReadFile(&record, kEntrySize, 1, EntryFile) != 1) break;
    if (!IsLiveEntry(record)) break;
    ++count;
  }
  return count;
}

// Shows a failure of the deletion at the cursor and waits for a key.
void ReportFailure(const char* message) {
  HostPrint(message);
  HostGetKey();
}

// Moves entry CurrentEntry + 1 into the slot of entry CurrentEntry. False,
// after reporting it, when the record could not be read or written.
bool MoveNextEntryUp() {
  if (HostSeekFile(EntryFile, EntryOffset(CurrentEntry + 1), kFromStart) != 0) {
    ReportFailure(kMovingPointerFailure);
    return false;
  }
  if (HostReadFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) {
    ReportFailure(kReadingFailure);
    return false;
  }
  HostSeekFile(EntryFile, EntryOffset(CurrentEntry), kFromStart);
  if (HostWriteFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) {
    ReportFailure(kWritingFailure);
    return false;
  }
  return true;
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

void EntryCounter() {
  EntryCount = CountEntries(EntryBuffer);
  if (EntryCount > 0) {
    if (CurrentEntry < 1) CurrentEntry = 1;
    if (CurrentEntry > EntryCount) CurrentEntry = EntryCount;
  }
}

void DeleteEntry() {
  const int16_t count = EntryCount;
  if (EntryFile == nullptr || CurrentEntry < 1 || CurrentEntry > count) return;
  for (int16_t remaining = count - CurrentEntry; remaining > 0; --remaining) {
    if (!MoveNextEntryUp()) {
      // So far nothing is lost (at most one entry stands in two slots);
      // blanking the last slot now would lose one.
      ClearListWindow();
      return;
    }
    ++CurrentEntry;
  }
  --CurrentEntry;
  HostSeekFile(EntryFile, EntryOffset(count), kFromStart);
  HostWriteFile(&BlankEntry, kEntrySize, 1, EntryFile);
  ClearListWindow();
}

void ResetEntryStore() {
  EntryBuffer = BlankEntry;
  EntryFile = nullptr;
  EntryCount = 0;
}
