#include "plugin/store/entries.h"

#include <cstring>

EntryRecord EntryBuffer;
const EntryRecord BlankEntry{};
HostFile EntryFile = nullptr;
int16_t EntryCount = 0;
EntryRecord SelectedRecord;
int16_t SelectedRecordEntry = 0;

namespace {
constexpr const char kEntryFileName[] = "zelto.dat";
constexpr const char kOpenExisting[] = "r+";
constexpr const char kCreateEmpty[] = "w+";

constexpr const char kMovingPointerFailure[] = "ERROR MOVING POINTER";
constexpr const char kReadingFailure[] = "READING FAILURE";
constexpr const char kWritingFailure[] = "WRITING FAILURE!!!";
constexpr const char kLockingFailure[] = "LOCKING FAILURE";

constexpr int16_t kFromStart = 0;
constexpr int16_t kFromEnd = 2;

constexpr int16_t kTakeLock = 1;
constexpr int16_t kReleaseLock = 0;

char FieldScratch[kFieldSize + 1];

constexpr EntryField kRecordFields[] = {
    &EntryRecord::Name,  &EntryRecord::Skizzo, &EntryRecord::Number,   &EntryRecord::HDSize,
    &EntryRecord::Nodes, &EntryRecord::Speed,  &EntryRecord::Comment1, &EntryRecord::Comment2,
};

// Records read only to be looked at (counting, checking), so that EntryBuffer
// keeps what its user put there.
EntryRecord ScratchRecord;

// An edit as the journal is told of it: the record before, then after.
EntryRecord EditedPair[2];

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

// Reads entry into record. False when the seek or the read failed.
bool ReadEntryInto(int16_t entry, EntryRecord& record) {
  return HostSeekFile(EntryFile, EntryOffset(entry), kFromStart) == 0 &&
         HostReadFile(&record, kEntrySize, 1, EntryFile) == 1;
}

// Moves entry at + 1 into the slot of entry at. Returns the failure to
// report, or null when the record moved. Nothing is written unless the
// record was read and the position of its new slot is sure.
const char* MoveNextEntryUp(int16_t at) {
  if (HostSeekFile(EntryFile, EntryOffset(at + 1), kFromStart) != 0)
    return kMovingPointerFailure;
  if (HostReadFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) return kReadingFailure;
  if (HostSeekFile(EntryFile, EntryOffset(at), kFromStart) != 0)
    return kMovingPointerFailure;
  if (HostWriteFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) return kWritingFailure;
  return nullptr;
}

// The deletion's work on the file, under the lock, of the entry *at: *at
// moves with the records and ends on the count - 1. Returns the failure to
// report, or null when the entry was deleted or was refused because it
// changed under the caller.
const char* RemoveSelectedEntry(int16_t* at) {
  // Another caller may have added, deleted or moved entries since the list
  // was drawn: count again, and delete only the entry the caller sees.
  int16_t count = 0;
  if (!FreshEntryCount(&count)) return kReadingFailure;
  if (*at > count) return nullptr;
  if (!ReadEntryInto(*at, ScratchRecord)) return kReadingFailure;
  if (std::memcmp(&ScratchRecord, &SelectedRecord, kEntrySize) != 0) return nullptr;
  const int16_t deleted = *at;

  for (int16_t remaining = count - *at; remaining > 0; --remaining) {
    // A failed move leaves at most one entry in two slots; blanking the last
    // slot after it would lose one, so the deletion stops here.
    if (const char* failure = MoveNextEntryUp(*at)) return failure;
    ++*at;
  }
  --*at;
  if (HostSeekFile(EntryFile, EntryOffset(count), kFromStart) != 0) return kMovingPointerFailure;
  if (HostWriteFile(&BlankEntry, kEntrySize, 1, EntryFile) != 1) return kWritingFailure;
  HostJournalChange(EntryFile, kJournalDelete, deleted, &SelectedRecord);
  return nullptr;
}

// The edit's work on the file, under the lock: another caller may have
// deleted, moved or changed the entry since it was selected, and then it is
// left as that caller left it.
EditStored WriteEditUnderLock(int16_t entry, const EntryRecord& edited) {
  int16_t count = 0;
  if (!FreshEntryCount(&count)) return EditStored::kFailed;
  if (entry > count) return EditStored::kMoved;
  if (!ReadEntryInto(entry, ScratchRecord)) return EditStored::kFailed;
  if (std::memcmp(&ScratchRecord, &SelectedRecord, kEntrySize) != 0) return EditStored::kMoved;
  if (HostSeekFile(EntryFile, EntryOffset(entry), kFromStart) != 0 ||
      HostWriteFile(&edited, kEntrySize, 1, EntryFile) != 1)
    return EditStored::kFailed;
  EditedPair[0] = SelectedRecord;
  EditedPair[1] = edited;
  HostJournalChange(EntryFile, kJournalEdit, entry, EditedPair);
  return EditStored::kWritten;
}

// A failure of the deletion: its text at the cursor and one key, awaited
// only once no lock keeps other callers waiting.
void ReportDeleteFailure(const char* failure) {
  HostPrint(failure);
  HostGetKey();
}
}  // namespace

int32_t EntryOffset(int32_t entry) { return (entry - 1) * int32_t{kEntrySize}; }

bool IsLiveEntry(const EntryRecord& record) {
  return HostCompareText(record.Name, BlankEntry.Name) != 0;
}

const char* FieldText(const char* field, int16_t max_length) {
  if (max_length > kFieldSize) max_length = kFieldSize;
  int16_t length = 0;
  while (length < max_length && field[length] != 0) {
    FieldScratch[length] = field[length];
    ++length;
  }
  FieldScratch[length] = 0;
  return FieldScratch;
}

int16_t FieldLength(const char* field) {
  int16_t length = 0;
  while (length < kFieldSize && field[length] != 0) ++length;
  return length;
}

void ClearAfterTexts(EntryRecord& record) {
  for (EntryField member : kRecordFields) {
    char* field = record.*member;
    const int16_t length = FieldLength(field);
    for (int16_t at = length < kFieldSize ? length : kFieldSize - 1; at < kFieldSize; ++at) field[at] = 0;
  }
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
}

int16_t SelectionInRange(int16_t selection) {
  if (EntryCount < 1) return selection;
  if (selection < 1) return 1;
  return selection > EntryCount ? EntryCount : selection;
}

void KeepSelectedRecord(int16_t entry, const EntryRecord& record) {
  SelectedRecord = record;
  SelectedRecordEntry = entry;
}

void ForgetSelectedRecord() { SelectedRecordEntry = 0; }

bool KnowSelectedRecord(int16_t entry) {
  if (entry < 1) return false;
  if (SelectedRecordEntry == entry) return true;
  // With no row shown for the selection, the caller selected the entry the
  // file holds now: that is the record a change must still find.
  SelectedRecordEntry = 0;
  if (EntryFile == nullptr || !ReadEntryInto(entry, SelectedRecord)) return false;
  SelectedRecordEntry = entry;
  return true;
}

EditStored StoreEditedEntry(int16_t entry, const EntryRecord& edited) {
  if (EntryFile == nullptr || SelectedRecordEntry != entry) return EditStored::kFailed;
  // The entry's texts as they were: bytes after them are no change.
  ScratchRecord = SelectedRecord;
  ClearAfterTexts(ScratchRecord);
  if (std::memcmp(&edited, &ScratchRecord, kEntrySize) == 0) return EditStored::kSame;
  if (HostLockFile(EntryFile, kTakeLock) != 0) return EditStored::kFailed;
  const EditStored result = WriteEditUnderLock(entry, edited);
  HostLockFile(EntryFile, kReleaseLock);
  return result;
}

int16_t DeleteEntry(int16_t entry) {
  if (EntryFile == nullptr || entry < 1 || entry > EntryCount) return entry;
  if (!KnowSelectedRecord(entry)) {
    ReportDeleteFailure(kReadingFailure);
    return entry;
  }
  if (HostLockFile(EntryFile, kTakeLock) != 0) {
    ReportDeleteFailure(kLockingFailure);
    return entry;
  }
  int16_t at = entry;
  const char* failure = RemoveSelectedEntry(&at);
  HostLockFile(EntryFile, kReleaseLock);
  if (failure != nullptr) ReportDeleteFailure(failure);
  return at;
}

void ResetEntryStore() {
  EntryBuffer = BlankEntry;
  ScratchRecord = BlankEntry;
  EditedPair[0] = EditedPair[1] = BlankEntry;
  SelectedRecord = BlankEntry;
  SelectedRecordEntry = 0;
  EntryFile = nullptr;
  EntryCount = 0;
}
