#include "plugin/screens/find.h"

#include <cstdint>

#include "plugin/screens/fill_text.h"
#include "plugin/screens/status_line.h"
#include "plugin/settings/settings.h"
#include "call_table/host_services.h"
#include "plugin/shell/plugin.h"
#include "plugin/store/entries.h"

char FindText[kFindLengthMax + 1];

namespace {
constexpr const char kFindPrompt[] = "Find: ";
constexpr const char kNotFound[] = "Not found.";
constexpr int16_t kPromptLength = sizeof kFindPrompt - 1;
constexpr int16_t kNotFoundLength = sizeof kNotFound - 1;

// The fields a find looks in, in the order it looks.
constexpr EntryField kFoundIn[] = {
    &EntryRecord::Name, &EntryRecord::Skizzo, &EntryRecord::Number,
    &EntryRecord::Comment1, &EntryRecord::Comment2,
};

// ---------------------------------------------------------------------------
// Comparing without regard to case
// ---------------------------------------------------------------------------

// Every byte to its small letter: ASCII's A to Z, and the CP437 capitals that
// have a small letter in the code page.
struct FoldTable {
  uint8_t small[256];
};

struct CasePair {
  uint8_t capital;
  uint8_t small;
};
constexpr CasePair kCp437Pairs[] = {
    {0x80, 0x87},  // C cedilla
    {0x9A, 0x81},  // U diaeresis
    {0x90, 0x82},  // E acute
    {0x8E, 0x84},  // A diaeresis
    {0x8F, 0x86},  // A ring
    {0x92, 0x91},  // AE
    {0x99, 0x94},  // O diaeresis
    {0xA5, 0xA4},  // N tilde
};

constexpr FoldTable MakeFoldTable() {
  FoldTable table{};
  for (int ch = 0; ch < 256; ++ch) table.small[ch] = static_cast<uint8_t>(ch);
  for (int ch = 'A'; ch <= 'Z'; ++ch) table.small[ch] = static_cast<uint8_t>(ch - 'A' + 'a');
  for (const CasePair& pair : kCp437Pairs) table.small[pair.capital] = pair.small;
  return table;
}
constexpr FoldTable kFold = MakeFoldTable();

uint8_t Folded(char ch) { return kFold.small[static_cast<uint8_t>(ch)]; }

// The text a caller looks for, folded once: its bytes and its length.
struct Needle {
  uint8_t bytes[kFindLengthMax];
  int16_t length;
};

// True when the field (up to its zero, at most its 80 bytes) holds needle.
bool FieldHolds(const char* field, const Needle& needle) {
  const int16_t length = FieldLength(field);
  for (int16_t at = 0; at + needle.length <= length; ++at) {
    int16_t i = 0;
    while (i < needle.length && Folded(field[at + i]) == needle.bytes[i]) ++i;
    if (i == needle.length) return true;
  }
  return false;
}

bool RecordHolds(const EntryRecord& record, const Needle& needle) {
  for (EntryField field : kFoundIn)
    if (FieldHolds(record.*field, needle)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The status line
// ---------------------------------------------------------------------------


// "Not found." over the first cells of the status line, blanks over the
// rest of the used cells, then one key.
void ShowNotFound(int16_t used) {
  StatusPlace();
  HostPrint(kNotFound);
  if (used > kNotFoundLength) HostPrint(Blanks(used - kNotFoundLength));
  HostGetKey();
}

// Selects the next entry that holds FindText; "Not found." when none does.
// used: the cells of the status line the prompt and text took, all blanked
// again afterwards, so that only the status line and the window change.
FindResult SelectNextMatch(int16_t used) {
  const int16_t found = SearchEntries(FindText);
  if (found == 0) {
    ShowNotFound(used);
    ClearStatusText(used > kNotFoundLength ? used : kNotFoundLength);
    return FindResult::kNotFound;
  }
  CurrentEntry = found;
  if (used > 0) ClearStatusText(used);
  return FindResult::kFound;
}
}  // namespace

bool FindEnabled() { return SettingNumber(Find_Length) > 0; }

int16_t SearchEntries(const char* text) {
  Needle needle{};
  while (needle.length < kFindLengthMax && text[needle.length] != 0) {
    needle.bytes[needle.length] = Folded(text[needle.length]);
    ++needle.length;
  }
  const int16_t count = EntryCount;
  if (needle.length == 0 || EntryFile == nullptr || count < 1) return 0;

  int16_t entry = CurrentEntry >= 1 && CurrentEntry <= count ? CurrentEntry : count;
  bool positioned = false;
  for (int16_t step = 0; step < count; ++step) {
    entry = entry >= count ? 1 : entry + 1;
    // One seek at the start and one at the wrap: the records in between are
    // read one after another.
    if (!positioned || entry == 1) {
      HostSeekFile(EntryFile, EntryOffset(entry), 0);
      positioned = true;
    }
    if (HostReadFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) {
      // The file changed under the count: this one holds nothing, and the
      // next read starts at its own record.
      positioned = false;
      continue;
    }
    if (RecordHolds(EntryBuffer, needle)) return entry;
  }
  return 0;
}

FindResult FindEntry() {
  int16_t room = SettingNumber(Find_Length);
  if (room > kFindLengthMax) room = kFindLengthMax;
  if (room < 1) return FindResult::kGaveUp;
  char typed[kFindLengthMax + 1] = {};
  StatusPlace();
  HostPrint(kFindPrompt);
  HostInputField(typed, room, kInputEscGivesUp);
  typed[room] = 0;
  if (typed[0] == 0) return FindResult::kGaveUp;  // nothing moves
  for (int16_t i = 0; i <= room; ++i) FindText[i] = typed[i];
  return SelectNextMatch(static_cast<int16_t>(kPromptLength + HostTextLength(FindText)));
}

FindResult FindNextEntry() {
  if (FindText[0] == 0) return FindResult::kGaveUp;
  return SelectNextMatch(0);
}

void ResetFind() {
  for (char& ch : FindText) ch = 0;
}
