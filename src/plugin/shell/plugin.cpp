#include "plugin/shell/plugin.h"

#include "plugin/screens/add_form.h"
#include "plugin/screens/connect.h"
#include "plugin/screens/entry_detail.h"
#include "plugin/screens/exit_sequence.h"
#include "plugin/screens/find.h"
#include "plugin/screens/list_window.h"
#include "plugin/screens/report.h"
#include "plugin/screens/screen_wipe.h"
#include "plugin/screens/status_line.h"
#include "plugin/settings/settings.h"
#include "call_table/host_services.h"
#include "plugin/shell/keys.h"
#include "plugin/store/entries.h"

int16_t CurrentEntry = 0;
int16_t LastKey = 0;

namespace {
// One screen file under the two spellings the loop uses.
constexpr const char kListScreenFirst[] = "LIST.ANS";
constexpr const char kListScreen[] = "list.ans";
constexpr const char kHelpScreen[] = "listhelp.ans";
constexpr const char kNoPermission[] = "You haven't got permission to do that..";
constexpr const char kNotYours[] = "You may only change your own entries.";
constexpr const char kConfirmDelete[] = "Delete this board? Y/N";
constexpr int16_t kFunctionRow = 24;
constexpr int16_t kPage = 5;

constexpr int16_t kEnter = 0x0D;
constexpr int16_t kCtrlA = 0x01;
constexpr int16_t kCtrlD = 0x04;
constexpr int16_t kTab = 0x09;
constexpr int16_t kCtrlQ = 0x11;
constexpr int16_t kCtrlX = 0x18;

// An access level the settings do not give (missing, empty, not a number)
// lets nobody in: a damaged or missing zelto.ini must not open the list to
// every caller.
bool Allowed(SettingKey level) {
  if (!SettingIsNumber(level)) return false;
  return (HostCheckAccess(SettingNumber(level), 0, 0) & 0xFF) == 1;
}

// Own_Entries is on only when it is 1: any other value, or none, keeps
// callers from their entries as before.
bool OwnEntriesOn() { return SettingIsNumber(Own_Entries) && SettingNumber(Own_Entries) == 1; }

// Del_Confirm as Own_Entries: on only when it is 1.
bool DeleteConfirmOn() { return SettingIsNumber(Del_Confirm) && SettingNumber(Del_Confirm) == 1; }

// The selected entry is one the caller added, as the host tells it; asked
// only when the board lets callers keep their own.
bool OwnSelected() {
  return OwnEntriesOn() && KnowSelectedRecord(CurrentEntry) &&
         HostEntryIsOwn(EntryFile, CurrentEntry, &SelectedRecord) == 1;
}

// Counts the entries afresh and keeps the selection on one of them.
void CountEntries() {
  EntryCounter();
  CurrentEntry = SelectionInRange(CurrentEntry);
}

// A refusal on the status line, one key, and the list screen again.
void Refuse(const char* text) {
  ShowStatusMessage(text);
  HostShowScreen(kListScreenFirst, "");
}

void ShowListScreenAgain() {
  ScreenWipe();
  HostShowScreen(kListScreen, "");
}

// ---------------------------------------------------------------------------
// Conditions of the key table
// ---------------------------------------------------------------------------

bool HasEntries() { return EntryCount > 0; }
bool HasTwoEntries() { return EntryCount > 1; }
bool BeforeLast() { return CurrentEntry < EntryCount; }
bool AfterFirst() { return CurrentEntry > 1; }
bool CanFind() { return FindEnabled() && HasEntries(); }
bool CanFindNext() { return CanFind() && FindText[0] != 0; }
// The edit key does nothing on a board that sets neither key.
bool CanEdit() { return (SettingIsNumber(Edit_Level) || OwnEntriesOn()) && HasEntries(); }
// The report key does nothing on a board that takes no reports.
bool CanReport() { return ReportsOn() && HasEntries(); }
// The connect key does nothing on a board that takes no caller elsewhere.
bool CanConnect() { return ConnectOn() && HasEntries(); }

// ---------------------------------------------------------------------------
// Actions of the key table
// ---------------------------------------------------------------------------

void Detail() {
  ScreenWipe();
  ShowEntryDetail(CurrentEntry);
  ShowListScreenAgain();
  DrawListWindow(CurrentEntry);
  CountEntries();
}

void Help() {
  ScreenWipe();
  HostShowScreen(kHelpScreen, "");
  HostGotoXY(SettingNumber(EnterX), kFunctionRow);
  HostRunFunction(kEnterFunction, SettingText(EnterPEX));
  ShowListScreenAgain();
  DrawListWindow(CurrentEntry);
}

// The question on the status line and one key: true for "Y" or "y". The
// question is blanked again either way; the window shows what came of it.
bool DeleteConfirmed() {
  const uint8_t key = static_cast<uint8_t>(AskOnStatusLine(kConfirmDelete));
  ClearStatusText(static_cast<int16_t>(sizeof kConfirmDelete - 1));
  return key == 'Y' || key == 'y';
}

void Delete() {
  if (Allowed(Del_Level) || OwnSelected()) {
    if (DeleteConfirmOn() && !DeleteConfirmed()) return;
    CurrentEntry = DeleteEntry(CurrentEntry);
    ClearListWindow();
    CountEntries();
    DrawListWindow(CurrentEntry);
    return;
  }
  Refuse(kNoPermission);
}

// The entry stays where it was: the window is drawn again from it.
void Edit() {
  if (!Allowed(Edit_Level) && !OwnSelected()) {
    // Only where callers keep their own entries is there one this caller
    // might change; elsewhere the refusal is a delete's.
    Refuse(OwnEntriesOn() ? kNotYours : kNoPermission);
    return;
  }
  if (!KnowSelectedRecord(CurrentEntry)) return;
  ScreenWipe();
  EditEntryForm(CurrentEntry);
  ShowListScreenAgain();
  CountEntries();
  DrawListWindow(CurrentEntry);
}

void Home() {
  CurrentEntry = 1;
  DrawListWindow(CurrentEntry);
}

void End() {
  CurrentEntry = EntryCount;
  ClearListWindow();
  DrawListWindow(CurrentEntry);
}

void Down() { ++CurrentEntry; }

void Up() { --CurrentEntry; }

void PageDown() {
  CurrentEntry = EntryCount - CurrentEntry > kPage ? CurrentEntry + kPage : EntryCount;
  ClearListWindow();
  DrawListWindow(CurrentEntry);
}

void PageUp() {
  CurrentEntry = CurrentEntry > kPage ? CurrentEntry - kPage : 1;
  DrawListWindow(CurrentEntry);
}

void Add() {
  if (!Allowed(Add_Level)) return;
  ScreenWipe();
  AddEntryForm();
  ShowListScreenAgain();
  CountEntries();
  DrawListWindow(CurrentEntry);
}

// A find changes only the status line, which it blanks again itself, and
// the window, drawn by the next pass from the entry found: cleared first in
// its own colour, since a shorter window must not keep rows of the longer
// one. A find given up leaves its field's text unknown: the list screen is
// shown again, as after a refused delete.
void AfterFind(FindResult result) {
  if (result == FindResult::kGaveUp) {
    HostShowScreen(kListScreenFirst, "");
  } else if (result == FindResult::kFound) {
    HostSetColour(static_cast<uint8_t>(SettingNumber(View_Low)));
    ClearListWindow();
  }
}

void Find() { AfterFind(FindEntry()); }

void FindNext() {
  const FindResult result = FindNextEntry();
  // No text yet cannot happen here (the key needs one); it changes nothing.
  if (result != FindResult::kGaveUp) AfterFind(result);
}

// A caller below Report_Level is refused as a delete is; the list screen
// comes back after the report as after a find.
void Report() {
  if (!Allowed(Report_Level)) {
    Refuse(kNoPermission);
    return;
  }
  if (!KnowSelectedRecord(CurrentEntry)) return;
  ReportEntry();
  HostShowScreen(kListScreenFirst, "");
}

// A caller below Connect_Level is refused as a delete is. The far board
// leaves the caller's screen as it pleases: the list screen comes back whole.
void Connect() {
  if (!Allowed(Connect_Level)) {
    Refuse(kNoPermission);
    return;
  }
  if (!KnowSelectedRecord(CurrentEntry)) return;
  ConnectEntry();
  HostShowScreen(kListScreenFirst, "");
}

void Quit() {
  if (EntryFile != nullptr) HostCloseFile(EntryFile);
  EntryFile = nullptr;
  ExitSequence();
}

// ---------------------------------------------------------------------------
// The key table of the list screen, tested in order. No code stands in two
// groups. The digits are the keypad's digits of the same keys.
// ---------------------------------------------------------------------------

struct KeyGroup {
  int16_t codes[6];    // unused places are 0, which is never a key
  bool (*condition)();  // null: always
  void (*action)();
};

constexpr KeyGroup kKeyTable[] = {
    {{kEnter}, HasEntries, Detail},
    {{kKeyF1}, nullptr, Help},
    {{kCtrlD, 'D', 'd'}, HasEntries, Delete},
    {{kKeyHome, '7'}, HasTwoEntries, Home},
    {{kKeyEnd, '1'}, nullptr, End},
    {{kKeyDown, '2'}, BeforeLast, Down},
    {{kKeyUp, '8'}, AfterFirst, Up},
    {{kKeyPgDn, '3'}, nullptr, PageDown},
    {{kKeyPgUp, '9'}, nullptr, PageUp},
    {{kTab, 'I', 'i', kCtrlA, 'A', 'a'}, nullptr, Add},
    {{kKeyEsc, kCtrlX, kCtrlQ}, nullptr, Quit},
    {{'F', 'f', '/'}, CanFind, Find},
    {{'N', 'n'}, CanFindNext, FindNext},
    {{'E', 'e'}, CanEdit, Edit},
    {{'R', 'r'}, CanReport, Report},
    {{'C', 'c'}, CanConnect, Connect},
};

bool InGroup(const KeyGroup& group, int16_t key) {
  for (int16_t code : group.codes)
    if (code != 0 && code == key) return true;
  return false;
}

void Dispatch(int16_t key) {
  for (const KeyGroup& group : kKeyTable) {
    if (!InGroup(group, key)) continue;
    if (group.condition == nullptr || group.condition()) group.action();
    return;
  }
}
}  // namespace

void PluginMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  OpenEntryFile();
  ScreenWipe();
  ReadSettings();
  // A flat-memory host needs no data context.
  HostInstallHandler(kHandlerExtendedKey, ExtendedKeyHook, nullptr);
  MainLoop();
}

void MainLoop() {
  CurrentEntry = 1;
  CountEntries();
  HostShowScreen(kListScreenFirst, "");
  for (;;) {
    DrawListWindow(CurrentEntry);
    LastKey = KeyReader();
    Dispatch(LastKey);
  }
}

void ResetPlugin() {
  CurrentEntry = 0;
  LastKey = 0;
}
