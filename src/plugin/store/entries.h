// The entry file "zelto.dat": fixed 640-byte records back to back from byte 0,
// no header. Entry k (from 1) lies at byte (k - 1) * 640. The live entries are
// the run of records from the start whose Name is not empty; the first blank
// record ends the list.
#pragma once

#include <cstdint>

#include "call_table/host_services.h"

inline constexpr int16_t kFieldSize = 80;
inline constexpr uint16_t kEntrySize = 640;

// Entries the file can hold: the most a signed 16-bit count can number.
inline constexpr int16_t kEntryCapacity = 32767;

// Eight zero-terminated 8-bit texts of 80 bytes each; bytes after a field's
// zero carry no meaning. A record whose Name is empty is a blank slot.
struct EntryRecord {
  char Name[kFieldSize];
  char Skizzo[kFieldSize];
  char Number[kFieldSize];
  char HDSize[kFieldSize];
  char Nodes[kFieldSize];
  char Speed[kFieldSize];
  char Comment1[kFieldSize];
  char Comment2[kFieldSize];
};
static_assert(sizeof(EntryRecord) == kEntrySize);

// One field of a record, as a member, so tables can name fields.
using EntryField = char (EntryRecord::*)[kFieldSize];

// The one record buffer: every record read from the file, and every record
// written but BlankEntry, passes through it.
extern EntryRecord EntryBuffer;
// 640 zero bytes: what a freed slot becomes.
extern const EntryRecord BlankEntry;
// The open entry file, or null when it could not be opened.
extern HostFile EntryFile;
// Live entries, as the last EntryCounter found them.
extern int16_t EntryCount;

// Byte offset of entry (1-based), in 32 bits.
int32_t EntryOffset(int32_t entry);

// True when record's Name is not empty.
bool IsLiveEntry(const EntryRecord& record);

// The text of field, at most its first max_length bytes (and never more than
// its 80), as a zero-terminated text in a fixed scratch buffer that the next
// call overwrites. A field with no zero in its 80 bytes is shown as those 80
// bytes, and nothing beyond it is read. Only the copy is cut: the field keeps
// its text whole.
const char* FieldText(const char* field, int16_t max_length = kFieldSize);

// The length of field's text: up to its zero, at most its 80 bytes.
int16_t FieldLength(const char* field);

// Zeroes every byte after each field's text, so that a record built in a
// buffer that held another entry carries none of that entry's bytes; a field
// with no zero keeps its first 79 bytes. Every record the door writes of its
// own making (an add, an edit) is made whole so first.
void ClearAfterTexts(EntryRecord& record);

// Opens "zelto.dat" for reading and writing, creating it empty when missing.
// EntryFile is null when both opens fail.
void OpenEntryFile();

// Counts the live entries as the file holds them now into count, reading
// through a scratch record of its own (EntryBuffer is left alone). False when
// a seek or read failed, so the count may be short.
bool FreshEntryCount(int16_t* count);

// Counts the live entries into EntryCount, reading through EntryBuffer. A
// failed read ends the count there.
void EntryCounter();

// selection brought back into 1 to EntryCount when there are entries; as it
// is when there are none.
int16_t SelectionInRange(int16_t selection);

// The entry the caller sees selected: a copy of the record the list window
// last showed on its first row, and that entry's number (0 when the last draw
// showed no row, or its read failed). The deletion checks the file against it.
extern EntryRecord SelectedRecord;
extern int16_t SelectedRecordEntry;

// Keeps record as what the caller sees of entry; ForgetSelectedRecord: the
// caller sees no entry.
void KeepSelectedRecord(int16_t entry, const EntryRecord& record);
void ForgetSelectedRecord();

// Makes SelectedRecord hold entry (the selection): when the window showed no
// row for it, the entry as the file holds it now. False when that read
// failed (SelectedRecord then holds no entry).
bool KnowSelectedRecord(int16_t entry);

// What came of writing an edited entry back.
enum class EditStored {
  kWritten,   // written in its slot and journalled
  kSame,      // no text changed: nothing to write
  kMoved,     // the slot no longer holds the selected record: nothing written
  kFailed,    // no file, the lock, or a seek, read or write failed
};

// Writes edited over entry (the selection), in its own slot, under the
// file's lock, when the slot still holds SelectedRecord (the entry the caller
// chose to edit); then tells the journal of the edit, before and after.
EditStored StoreEditedEntry(int16_t entry, const EntryRecord& edited);

// Deletes entry (the selection): moves every later entry one slot toward the
// start and blanks the slot that falls free, so the file keeps its length.
// Returns the selection after it: the entry count - 1 once the entry is
// deleted. The caller clears the list window afterwards, whatever happened.
//
// Other callers may change the file at the same time: the deletion holds the
// file's lock from its fresh count to the blanking, and deletes only when the
// record at entry is still SelectedRecord (when the window showed no
// row for it, the record as read when the delete key came). Else it deletes
// nothing, silently: the redrawn list shows the change.
//
// A lock that cannot be taken, and a seek, read or write that fails, are
// reported at the cursor (after the lock is released) with a wait for one
// key. The deletion stops at the failure, before anything is lost: at worst
// one entry then stands in two slots (the selection returned is where it
// stopped). Does nothing, and returns entry, when entry is outside 1 to
// EntryCount.
int16_t DeleteEntry(int16_t entry);

// Back to the freshly loaded state: no file, no entries, buffer zeroed.
void ResetEntryStore();
