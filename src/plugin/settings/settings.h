// The settings of "zelto.ini": one text per key, read once at start-up and
// kept exactly as read. Numeric keys are turned into numbers with HostToInt
// at every use, so a value the file lacks reads as 0 wherever it is used.
#pragma once

#include <cstdint>

// The keys, in the order ReadSettings reads them; each indexes its own text in
// Settings.
enum SettingKey : int16_t {
  View_X_Pos, View_Y_Pos, View_High, View_Low, View_Lines,
  Name_X, Name_Y, Skizzo_X, Skizzo_Y, Number_X, Number_Y,
  HDSize_X, HDSize_Y, Nodes_X, Nodes_Y, Speed_X, Speed_Y,
  Comment_X, Comment_Y, Comment2_X, Comment2_Y,
  Size_Name, Size_Skizzo, Size_Number, Size_HDSize, Size_Nodes, Size_Speed,
  Size_Comment1, Size_Comment2,
  Info_Delay, Info_Color, EnterPEX,
  Status_X, Status_Y, Status_Color, Del_Level, Add_Level,
  Shure_X, Shure_Y, Info_Wait, EnterX,
  // Boards that do not set it stay as they were: the list screen's find
  // keys do nothing while it is missing or 0.
  Find_Length,
  // Callers keeping entries, off unless set: a caller at or above Edit_Level
  // may edit every entry; Own_Entries 1 lets a caller edit and delete the
  // entries that caller added.
  Edit_Level, Own_Entries,
  // Del_Confirm 1 asks the caller to confirm each delete; any other value,
  // or none, deletes at once.
  Del_Confirm,
  // What the board's checks found, off unless 1: a mark per row of the list
  // and a line on the entry in full, at (Check_X, Check_Y) when the board's
  // detail screen keeps a place for it, else on the status line.
  Show_Status, Check_X, Check_Y,
  // Reports (R), off unless set: the access level a caller needs to tell
  // the sysop an entry is wrong.
  Report_Level,
  // Taking callers to boards (C), off unless set: the access level a caller
  // needs.
  Connect_Level,
  kSettingCount
};

// Room of the largest value (EnterPEX), terminating zero included.
inline constexpr int16_t kSettingRoomMax = 30;

// The values, zero-filled (every value empty) until ReadSettings fills them.
extern char Settings[kSettingCount][kSettingRoomMax];

// Reads every key, in the order above, from "zelto.ini" into
// Settings. No trimming, conversion, check or default.
void ReadSettings();

// The value of key as read: a zero-terminated text, empty when not set.
const char* SettingText(SettingKey key);

// The value of key as a signed 16-bit number, converted now by HostToInt.
int16_t SettingNumber(SettingKey key);

// True when the value of key is a number as HostToInt reads one: optional
// blanks, an optional sign and at least one digit. False for a key the file
// lacks, an empty value and one that starts with anything else.
bool SettingIsNumber(SettingKey key);

// Back to the freshly loaded state: every value empty.
void ResetSettings();
