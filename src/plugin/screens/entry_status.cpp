#include "plugin/screens/entry_status.h"

#include "call_table/host_services.h"
#include "plugin/settings/settings.h"

namespace {
constexpr int16_t kScreenColumns = 80;
constexpr int16_t kLineRoom = kScreenColumns + 1;

// One mark per finding, in CP437, indexed by the host's status number: the
// denser the shade, the longer the board has been gone.
struct StatusMarkRow {
  int16_t status;
  const char* mark;
};
constexpr StatusMarkRow kStatusMarks[] = {
    {kStatusNotChecked, " "},
    {kStatusAnswered, "\xFB"},      // a check mark
    {kStatusFailingDays, "\xB0"},   // light shade: under a week
    {kStatusFailingWeeks, "\xB1"},  // medium shade: under a month
    {kStatusFailingLong, "\xB2"},   // dark shade: a month or more
    {kStatusNeverAnswered, "\xFA"}, // a dot: never answered
};

// The line the host wrote for the entry in full.
char StatusText[kLineRoom];
}  // namespace

bool ShowStatusOn() { return SettingIsNumber(Show_Status) && SettingNumber(Show_Status) == 1; }

const char* StatusMark(const EntryRecord& record) {
  const int16_t status = HostEntryStatus(&record, nullptr, 0);
  for (const StatusMarkRow& row : kStatusMarks)
    if (row.status == status) return row.mark;
  return kStatusMarks[0].mark;
}

void ShowStatusLine(const EntryRecord& record) {
  StatusText[0] = 0;
  HostEntryStatus(&record, StatusText, kLineRoom);
  StatusText[kLineRoom - 1] = 0;
  if (StatusText[0] == 0) return;
  const bool placed = SettingIsNumber(Check_Y) && SettingNumber(Check_Y) > 0;
  int16_t column = SettingNumber(placed ? Check_X : Status_X);
  const int16_t row = SettingNumber(placed ? Check_Y : Status_Y);
  if (column < 1) column = 1;
  if (column > kScreenColumns) column = kScreenColumns;
  // A text that ran past the right edge would wrap onto the next row.
  const int16_t room = static_cast<int16_t>(kScreenColumns + 1 - column);
  if (HostTextLength(StatusText) > room) StatusText[room] = 0;
  HostSetColour(static_cast<uint8_t>(SettingNumber(Status_Color)));
  HostGotoXY(column, row);
  HostPrint("%s", StatusText);
}
