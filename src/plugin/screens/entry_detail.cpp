#include "plugin/screens/entry_detail.h"

#include "plugin/screens/entry_fields.h"
#include "plugin/screens/entry_status.h"
#include "plugin/settings/settings.h"
#include "call_table/host_services.h"
#include "plugin/shell/plugin.h"
#include "plugin/store/entries.h"

namespace {
constexpr const char kDetailScreen[] = "listinfo.ans";
constexpr const char kFieldFormat[] = "%s";
constexpr int16_t kFunctionRow = 24;
constexpr int16_t kScreenColumns = 80;

// Each field is written three times, brightening to its final colour.
struct FadeStep {
  int16_t colour;  // kFinalColour: the Info_Color setting
  bool pause;      // Info_Delay after the step
};
constexpr int16_t kFinalColour = -1;
constexpr FadeStep kFadeSteps[] = {
    {8, true},
    {7, true},
    {kFinalColour, false},
};
// Characters that fit from column to the screen's right edge: a text that ran
// on would wrap onto the next row. The cursor stands in column 1 to 80
// whatever the setting says.
int16_t RoomFrom(int16_t column) {
  if (column < 1) column = 1;
  if (column > kScreenColumns) column = kScreenColumns;
  return kScreenColumns + 1 - column;
}
}  // namespace

void ShowEntryDetail(int16_t entry) {
  HostShowScreen(kDetailScreen, "");
  HostDelay(SettingNumber(Info_Wait));
  if (EntryFile == nullptr) PluginExit();
  HostSeekFile(EntryFile, EntryOffset(entry), 0);
  if (HostReadFile(&EntryBuffer, kEntrySize, 1, EntryFile) != 1) {
    HostCloseFile(EntryFile);
    EntryFile = nullptr;
    PluginExit();
  }
  for (const FieldPlace& place : kFieldPlaces) {
    for (const FadeStep& step : kFadeSteps) {
      const int16_t column = SettingNumber(place.column);
      HostGotoXY(column, SettingNumber(place.row));
      const int16_t colour = step.colour == kFinalColour ? SettingNumber(Info_Color) : step.colour;
      HostSetColour(static_cast<uint8_t>(colour));
      HostPrint(kFieldFormat, FieldText(EntryBuffer.*place.field, RoomFrom(column)));
      if (step.pause) HostDelay(SettingNumber(Info_Delay));
    }
  }
  if (ShowStatusOn()) ShowStatusLine(EntryBuffer);
  HostGotoXY(SettingNumber(EnterX), kFunctionRow);
  HostRunFunction(kEnterFunction, SettingText(EnterPEX));
}
