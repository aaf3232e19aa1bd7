#include "plugin/screens/list_window.h"

#include "plugin/screens/entry_status.h"
#include "plugin/screens/fill_text.h"
#include "plugin/settings/settings.h"
#include "call_table/host_services.h"
#include "plugin/store/entries.h"

namespace {
constexpr const char kFieldFormat[] = " %s";
// The name's column after a status mark, which stands in the leading blank.
constexpr const char kMarkedFieldFormat[] = "%s";
constexpr int16_t kWindowWidth = 70;

struct ListColumn {
  int16_t offset;  // first cell, from the window's left edge
  int16_t width;
  EntryField field;
};
constexpr ListColumn kListColumns[] = {
    {0, 25, &EntryRecord::Name},
    {25, 25, &EntryRecord::Skizzo},
    {50, 20, &EntryRecord::Number},
};
}  // namespace

void DrawListWindow(int16_t start) {
  ForgetSelectedRecord();
  const int32_t count = EntryCount;
  if (count < 1) return;
  if (start < 1 || start > count + 1) return;
  const int16_t x = SettingNumber(View_X_Pos);
  const int16_t y = SettingNumber(View_Y_Pos);
  const int16_t lines = SettingNumber(View_Lines);
  const int32_t remaining = count - start + 1;
  const int32_t rows = lines < remaining ? lines : remaining;
  const bool marks = ShowStatusOn();

  // One seek: the rows are read one after another from there.
  HostSeekFile(EntryFile, EntryOffset(start), 0);
  for (int16_t r = 0; r < rows; ++r) {
    HostSetColour(static_cast<uint8_t>(SettingNumber(r == 0 ? View_High : View_Low)));
    if (HostReadFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) {
      // An empty row, not the record read before; and the rows below stay on
      // their own entries whatever position the failed read left.
      EntryBuffer = BlankEntry;
      HostSeekFile(EntryFile, EntryOffset(start + r + 1), 0);
    } else if (r == 0) {
      KeepSelectedRecord(start, EntryBuffer);
    }
    for (const ListColumn& column : kListColumns) {
      HostGotoXY(x + column.offset, y + r);
      HostPrint(Blanks(column.width));
      HostPrint(Backspaces(column.width));
      // The text after the leading blank, cut at the column's edge.
      const char* text = FieldText(EntryBuffer.*column.field, column.width - 1);
      if (marks && column.offset == 0) {
        HostPrint("%s", StatusMark(EntryBuffer));
        HostPrint(kMarkedFieldFormat, text);
      } else {
        HostPrint(kFieldFormat, text);
      }
    }
  }
  if (lines > remaining) {
    // The row below is no entry: never in the highlight of a single row.
    HostSetColour(static_cast<uint8_t>(SettingNumber(View_Low)));
    HostGotoXY(x, y + rows);
    HostPrint(Blanks(kWindowWidth));
  }
}

void ClearListWindow() {
  const int16_t lines = SettingNumber(View_Lines);
  for (int16_t r = 0; r < lines; ++r) {
    HostGotoXY(SettingNumber(View_X_Pos), SettingNumber(View_Y_Pos) + r);
    HostPrint(Blanks(kWindowWidth));
  }
}

