#include "plugin/settings/settings.h"

#include <cstring>

#include "call_table/host_services.h"

namespace {
constexpr const char kSettingsFile[] = "zelto.ini";
constexpr int16_t kNumber = 5;  // room of every numeric value: four characters
constexpr int16_t kText = 30;   // room of EnterPEX: 29 characters

// One row per key: the key as the file spells it and the room of its value
// in bytes, terminating zero included.
struct SettingRow {
  SettingKey key;
  const char* name;
  int16_t room;
};

constexpr SettingRow kSettingTable[] = {
    {View_X_Pos, "View_X_Pos", kNumber},
    {View_Y_Pos, "View_Y_Pos", kNumber},
    {View_High, "View_High", kNumber},
    {View_Low, "View_Low", kNumber},
    {View_Lines, "View_Lines", kNumber},
    {Name_X, "Name_X", kNumber},
    {Name_Y, "Name_Y", kNumber},
    {Skizzo_X, "Skizzo_X", kNumber},
    {Skizzo_Y, "Skizzo_Y", kNumber},
    {Number_X, "Number_X", kNumber},
    {Number_Y, "Number_Y", kNumber},
    {HDSize_X, "HDSize_X", kNumber},
    {HDSize_Y, "HDSize_Y", kNumber},
    {Nodes_X, "Nodes_X", kNumber},
    {Nodes_Y, "Nodes_Y", kNumber},
    {Speed_X, "Speed_X", kNumber},
    {Speed_Y, "Speed_Y", kNumber},
    {Comment_X, "Comment_X", kNumber},
    {Comment_Y, "Comment_Y", kNumber},
    {Comment2_X, "Comment2_X", kNumber},
    {Comment2_Y, "Comment2_Y", kNumber},
    {Size_Name, "Size_Name", kNumber},
    {Size_Skizzo, "Size_Skizzo", kNumber},
    {Size_Number, "Size_Number", kNumber},
    {Size_HDSize, "Size_HDSize", kNumber},
    {Size_Nodes, "Size_Nodes", kNumber},
    {Size_Speed, "Size_Speed", kNumber},
    {Size_Comment1, "Size_Comment1", kNumber},
    {Size_Comment2, "Size_Comment2", kNumber},
    {Info_Delay, "Info_Delay", kNumber},
    {Info_Color, "Info_Color", kNumber},
    {EnterPEX, "EnterPEX", kText},
    {Status_X, "Status_X", kNumber},
    {Status_Y, "Status_Y", kNumber},
    {Status_Color, "Status_Color", kNumber},
    {Del_Level, "Del_Level", kNumber},
    {Add_Level, "Add_Level", kNumber},
    {Shure_X, "Shure_X", kNumber},
    {Shure_Y, "Shure_Y", kNumber},
    {Info_Wait, "Info_Wait", kNumber},
    {EnterX, "EnterX", kNumber},
    {Find_Length, "Find_Length", kNumber},
    {Edit_Level, "Edit_Level", kNumber},
    {Own_Entries, "Own_Entries", kNumber},
    {Del_Confirm, "Del_Confirm", kNumber},
    {Show_Status, "Show_Status", kNumber},
    {Check_X, "Check_X", kNumber},
    {Check_Y, "Check_Y", kNumber},
    {Report_Level, "Report_Level", kNumber},
    {Connect_Level, "Connect_Level", kNumber},
};

// Every row stands at its key's index and fits its buffer.
constexpr bool TableInOrder() {
  for (int16_t i = 0; i < kSettingCount; ++i)
    if (kSettingTable[i].key != i || kSettingTable[i].room > kSettingRoomMax) return false;
  return true;
}
static_assert(sizeof kSettingTable / sizeof kSettingTable[0] == kSettingCount);
static_assert(kSettingCount == 50);
static_assert(TableInOrder());
}  // namespace

char Settings[kSettingCount][kSettingRoomMax];

void ReadSettings() {
  for (const SettingRow& row : kSettingTable)
    HostReadSetting(kSettingsFile, row.name, Settings[row.key], row.room);
}

const char* SettingText(SettingKey key) { return Settings[key]; }

int16_t SettingNumber(SettingKey key) { return HostToInt(Settings[key]); }

bool SettingIsNumber(SettingKey key) {
  const char* text = Settings[key];
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '-' || *text == '+') ++text;
  return HostIsDigit(static_cast<uint8_t>(*text)) != 0;
}

void ResetSettings() { std::memset(Settings, 0, sizeof Settings); }
