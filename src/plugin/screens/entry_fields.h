// Where each field of an entry stands on the detail screen and in the add
// form: both screens place a field by the same two settings, so it is typed
// where it is later shown.
#pragma once

#include "plugin/settings/settings.h"
#include "plugin/store/entries.h"

struct FieldPlace {
  EntryField field;
  SettingKey column;
  SettingKey row;
  SettingKey max_length;  // input length in the add form
};

// In the order of the record.
inline constexpr FieldPlace kFieldPlaces[] = {
    {&EntryRecord::Name, Name_X, Name_Y, Size_Name},
    {&EntryRecord::Skizzo, Skizzo_X, Skizzo_Y, Size_Skizzo},
    {&EntryRecord::Number, Number_X, Number_Y, Size_Number},
    {&EntryRecord::HDSize, HDSize_X, HDSize_Y, Size_HDSize},
    {&EntryRecord::Nodes, Nodes_X, Nodes_Y, Size_Nodes},
    {&EntryRecord::Speed, Speed_X, Speed_Y, Size_Speed},
    {&EntryRecord::Comment1, Comment_X, Comment_Y, Size_Comment1},
    {&EntryRecord::Comment2, Comment2_X, Comment2_Y, Size_Comment2},
};
