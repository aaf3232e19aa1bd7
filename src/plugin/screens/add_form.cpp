#include "plugin/screens/add_form.h"

#include <cstdint>

#include "plugin/screens/entry_fields.h"
#include "plugin/screens/status_line.h"
#include "plugin/settings/settings.h"
#include "call_table/host_services.h"
#include "plugin/store/entries.h"

namespace {
constexpr const char kFormScreen[] = "zeltodd.ans";
constexpr const char kEditScreen[] = "zeltoed.ans";
constexpr const char kSaving[] = " Saving information .. ";
constexpr const char kSaved[] = "Ok";
constexpr const char kFailed[] = "Fail!";
constexpr const char kMovedMeanwhile[] = "The entry changed meanwhile: not saved.";
static_assert(sizeof kMovedMeanwhile - 1 <= 39, "no longer than the refusal the status line is laid out for");
constexpr const char kEmptyText[] = "";
constexpr const char kResetFormat[] = "%s";
constexpr int16_t kResultOffset = 20;  // result over the saving text's dots

// A field holds 79 characters and its terminating zero.
constexpr int16_t kMaxInput = kFieldSize - 1;

// The order in which the form asks for the fields (indices of kFieldPlaces):
// HDSize comes sixth.
constexpr int16_t kFormOrder[] = {0, 1, 2, 4, 5, 3, 6, 7};

bool Confirmed(uint8_t key) { return key == 'Y' || key == 'y'; }

void ShowResult(const char* text) {
  HostGotoXY(SettingNumber(Status_X) + kResultOffset, SettingNumber(Status_Y));
  HostPrint(text);
}

void ShowFailure() {
  ShowResult(kFailed);
  HostGetKey();
}

void ShowSaving() {
  HostGotoXY(SettingNumber(Status_X), SettingNumber(Status_Y));
  HostSetColour(static_cast<uint8_t>(SettingNumber(Status_Color)));
  HostPrint(kSaving);
}

// Asks for the eight fields of EntryBuffer in the form's order, each at its
// place, in HostInputField's mode. A field that starts from a text longer
// than its Size_ setting may keep it whole. False when the caller gave up
// with Esc (only a mode with kInputEscGivesUp does).
bool AskFields(int16_t mode) {
  for (int16_t index : kFormOrder) {
    const FieldPlace& place = kFieldPlaces[index];
    char* field = EntryBuffer.*place.field;
    HostGotoXY(SettingNumber(place.column), SettingNumber(place.row));
    int16_t max_length = SettingNumber(place.max_length);
    if ((mode & kInputFromBuffer) != 0 && FieldLength(field) > max_length) max_length = FieldLength(field);
    if (max_length > kMaxInput) max_length = kMaxInput;
    if (HostInputField(field, max_length, mode) < 0 && (mode & kInputEscGivesUp) != 0) return false;
  }
  return true;
}

// Writes EntryBuffer into the slot behind the live entries, counted afresh
// under the file's lock so that callers adding at the same moment each get a
// slot of their own. False when nothing could be stored there.
bool StoreEntry() {
  if (EntryFile == nullptr) return false;
  if (HostLockFile(EntryFile, 1) != 0) return false;
  int16_t count = 0;
  const bool stored = FreshEntryCount(&count) && count < kEntryCapacity &&
                      HostSeekFile(EntryFile, EntryOffset(count + 1), 0) == 0 &&
                      HostWriteFile(&EntryBuffer, kEntrySize, 1, EntryFile) == 1;
  if (stored) HostJournalChange(EntryFile, kJournalAdd, count + 1, &EntryBuffer);
  HostLockFile(EntryFile, 0);
  return stored;
}
}  // namespace

void AddEntryForm() {
  // The empty text rather than a null one, so the Name starts empty whatever
  // the host makes of a null text.
  HostFormat(EntryBuffer.Name, kResetFormat, kEmptyText);
  HostShowScreen(kFormScreen, "");
  HostGotoXY(SettingNumber(Shure_X), SettingNumber(Shure_Y));
  if (!Confirmed(static_cast<uint8_t>(HostGetKey()))) return;

  AskFields(0);
  ClearAfterTexts(EntryBuffer);  // the buffer held the entry read last
  ShowSaving();
  if (!IsLiveEntry(EntryBuffer) || !StoreEntry()) {
    ShowFailure();
    return;
  }
  ShowResult(kSaved);
}

void EditEntryForm(int16_t entry) {
  EntryBuffer = SelectedRecord;
  if (HostShowScreen(kEditScreen, "") == 0) HostShowScreen(kFormScreen, "");
  HostGotoXY(SettingNumber(Shure_X), SettingNumber(Shure_Y));
  if (!Confirmed(static_cast<uint8_t>(HostGetKey()))) return;
  if (!AskFields(kInputFromBuffer | kInputEscGivesUp)) return;
  ClearAfterTexts(EntryBuffer);  // what a shortened field held stays out
  ShowSaving();
  if (!IsLiveEntry(EntryBuffer)) {
    ShowFailure();
    return;
  }
  switch (StoreEditedEntry(entry, EntryBuffer)) {
    case EditStored::kWritten:
    case EditStored::kSame:
      ShowResult(kSaved);
      return;
    case EditStored::kMoved:
      ShowStatusMessage(kMovedMeanwhile);
      return;
    case EditStored::kFailed:
      ShowFailure();
      return;
  }
}
