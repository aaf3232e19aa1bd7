#include "host/host_table.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <string_view>

#include "board/ascii.h"
#include "board/journal.h"
#include "board/write_ahead.h"
#include "board/owners.h"
#include "board/reports.h"
#include "board/screen_file.h"
#include "board/settings_file.h"
#include "host/connect.h"
#include "host/input_field.h"
#include "host/session.h"
#include "host/text.h"
#include "host/warnings.h"

namespace zelto::host {
namespace {

// One run of the plug-in: its session and the settings files as it read
// them. The host operations are plain functions the plug-in calls through
// its table, with nothing to say which run they serve: this points to the
// one going on, for the length of RunPlugin.
struct PluginRun {
  Session& session;
  board::RunSettings settings;
};
PluginRun* running = nullptr;

Session& S() { return running->session; }

BoardFile* FileOf(HostFile file) { return S().files().Get(file); }

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool IsEntryFile(const std::filesystem::path& path) {
  return board::EqualNoCase(path.filename().string(), board::kEntryFileName);
}

HostFile OpenFile(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  const std::string_view how(mode);
  auto path = how == "r+" ? S().board().Find(name) : S().board().PathFor(name);
  if (!path) return nullptr;
  auto file = BoardFile::Open(*path, how);
  if (!file || !IsEntryFile(*path)) return static_cast<HostFile>(S().files().Add(std::move(file)));
  if (file->Size() > INT32_MAX) {
    Warn(path->string() + ": more bytes than any list of entries holds: the file is damaged");
    return nullptr;
  }
  // The list is read without the lock: a change a crash left half made is
  // finished before it is.
  if (board::HasPendingChange(S().board())) {
    if (S().LockFile(*file, true) != 0) return nullptr;
    const bool recovered = S().door_change().Recovered(*path);
    file->Lock(false);
    if (!recovered) return nullptr;
  }
  auto handle = static_cast<HostFile>(S().files().Add(std::move(file)));
  S().door_change().Opened(handle, *path);
  return handle;
}

int16_t SeekFile(HostFile file, int32_t offset, int16_t origin) {
  BoardFile* f = FileOf(file);
  return f ? static_cast<int16_t>(f->Seek(offset, origin)) : -1;
}

int32_t TellFile(HostFile file) {
  BoardFile* f = FileOf(file);
  return f ? f->Tell() : -1;
}

int16_t CloseFile(HostFile file) {
  S().door_change().Closed(file);
  return S().files().Close(file) ? 0 : -1;
}

uint16_t ReadFile(void* buffer, uint16_t size, uint16_t count, HostFile file) {
  BoardFile* f = FileOf(file);
  return f ? f->Read(buffer, size, count) : 0;
}

uint16_t WriteFile(const void* buffer, uint16_t size, uint16_t count, HostFile file) {
  BoardFile* f = FileOf(file);
  return f ? f->Write(buffer, size, count) : 0;
}

int16_t LockFile(HostFile file, int16_t mode) {
  BoardFile* f = FileOf(file);
  if (f == nullptr || (mode != 0 && mode != 1)) return -1;
  DoorChange& change = S().door_change();
  if (mode == 0) change.Discard(file, *f);
  const int16_t result = static_cast<int16_t>(S().LockFile(*f, mode == 1));
  if (mode == 0) change.Unlocked();
  if (mode == 1 && result == 0 && !change.Begin(file, *f)) {
    f->Lock(false);
    return -1;
  }
  return result;
}

// The journal's line for a change the plug-in made, and with it the change
// itself (door_change.h).
int16_t JournalChange(HostFile file, int16_t change, int16_t entry, const void* record) {
  BoardFile* f = FileOf(file);
  if (f == nullptr || record == nullptr || entry < 1) return -1;
  board::Change line;
  line.who = S().caller();
  line.from = S().caller_from();
  const auto bytes = [&](size_t at) {
    return board::Record::FromBytes({static_cast<const char*>(record) + at, board::kRecordSize});
  };
  switch (change) {
    case kJournalAdd:
      line.what = "add";
      line.after.Add(entry, bytes(0));
      break;
    case kJournalDelete:
      line.what = "delete";
      line.before.Add(entry, bytes(0));
      break;
    case kJournalEdit:
      line.what = "edit";
      line.before.Add(entry, bytes(0));
      line.after.Add(entry, bytes(board::kRecordSize));
      break;
    default:
      return -1;
  }
  return S().door_change().Commit(file, *f, line) ? 0 : -1;
}

int16_t EntryIsOwn(HostFile file, int16_t entry, const void* record) {
  BoardFile* f = FileOf(file);
  if (f == nullptr || record == nullptr || entry < 1) return 0;
  switch (S().owns()) {
    case SessionConfig::Owns::kEverything: return 1;
    case SessionConfig::Owns::kNothing: return 0;
    case SessionConfig::Owns::kByName: break;
  }
  const auto bytes = board::Record::FromBytes({static_cast<const char*>(record), board::kRecordSize});
  return board::CallerOwns(S().board(), *f, bytes, S().caller()) ? 1 : 0;
}

int16_t EntryStatus(const void* record, char* line, int16_t room) {
  if (record == nullptr) return kStatusNotChecked;
  const auto bytes = board::Record::FromBytes({static_cast<const char*>(record), board::kRecordSize});
  std::string words;
  const int16_t status =
      S().findings().StatusOf(bytes.Text(board::Field::kNumber), std::time(nullptr), line != nullptr ? &words : nullptr);
  if (line != nullptr && room > 0) {
    const size_t length = std::min(words.size(), static_cast<size_t>(room - 1));
    std::memcpy(line, words.data(), length);
    line[length] = '\0';
  }
  return status;
}

// The report is kept under the list's lock, so two callers reporting at once
// never write over each other's, and the sysop's commands see it whole.
int16_t ReportEntry(HostFile file, int16_t entry, const void* record, int16_t kind, const char* text) {
  BoardFile* f = FileOf(file);
  if (f == nullptr || record == nullptr || entry < 1 || kind < kReportGone || kind > kReportOther) return kReportFailed;
  const auto bytes = board::Record::FromBytes({static_cast<const char*>(record), board::kRecordSize});
  const std::string_view said = text != nullptr ? std::string_view(text, ::strnlen(text, board::kFieldTextMax)) : "";
  if (S().LockFile(*f, true) != 0) return kReportFailed;
  board::LoadedReports loaded = board::LoadReports(S().board());
  int16_t result = kReportFailed;
  if (!loaded.note.empty()) {
    // A damaged file is never written over: the sysop's reports are in it.
    Warn(loaded.note + " (the report was not kept)");
  } else {
    switch (board::AddReport(loaded.reports, bytes, static_cast<board::ReportKind>(kind), said, S().caller(),
                             S().caller_from(), std::time(nullptr))) {
      case board::ReportAdded::kAlreadyOpen: result = kReportAlreadyOpen; break;
      case board::ReportAdded::kTooMany: result = kReportTooMany; break;
      case board::ReportAdded::kAdded: {
        std::string error;
        if (board::SaveReports(S().board(), loaded.reports, error)) result = kReportStored;
        else Warn(error + " (the report was not kept)");
        break;
      }
    }
  }
  S().LockFile(*f, false);
  return result;
}

int16_t ConnectEntryOp(HostFile file, const void* record, int16_t step, char* where, int16_t room) {
  char allow[4] = "";
  running->settings.Read("zelto.ini", "Connect_Private", allow, sizeof allow);
  return ConnectEntry(S(), FileOf(file), record, step, where, room, {board::TextToInt(allow) == 1});
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void PutChar(int16_t ch) { S().out().PutChar(static_cast<uint8_t>(ch)); }

void Print(const char* format, const char* text) {
  Output& out = S().out();
  ExpandFormat(
      format, text,
      [&](std::string_view literal) {
        for (unsigned char ch : literal) out.PutChar(ch);
      },
      [&](std::string_view value) { out.Untrusted(value); });
}

int16_t Format(char* buffer, const char* format, const char* text) {
  if (buffer == nullptr) return 0;
  size_t length = 0;
  auto append = [&](std::string_view part) {
    std::memcpy(buffer + length, part.data(), part.size());
    length += part.size();
  };
  ExpandFormat(format, text, append, append);
  buffer[length] = '\0';
  return static_cast<int16_t>(length);
}

void GotoXY(int16_t column, int16_t row) { S().out().GotoXY(column, row); }
void SetColour(uint8_t colour) { S().out().SetColour(colour); }
void ClearEol() { S().out().ClearEol(); }

int16_t ShowScreen(const char* name, const char* /*extra*/) {
  if (name == nullptr) return 0;
  auto path = S().board().Find(name);
  if (!path) return 0;
  auto data = board::ReadScreenFile(*path);
  if (!data) return 0;
  S().out().ScreenBytes(board::ScreenContent(*data));
  return 1;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

int8_t PollKey() { return S().PollKey(); }
int8_t GetKey() { return S().GetKey(); }

int16_t InputField(char* buffer, int16_t max_length, int16_t mode) {
  return RunInputField(S(), buffer, max_length, mode);
}

int16_t RunFunction(int16_t fn, const char* /*text*/) { return RunHostFunction(S(), fn); }

int16_t InstallHandler(int16_t kind, HostKeyHook hook, void* /*context*/) {
  if (kind != kHandlerExtendedKey) return 0;
  S().SetKeyHook(hook);
  return 1;
}

// ---------------------------------------------------------------------------
// Settings, access, text, time
// ---------------------------------------------------------------------------

int16_t ReadSettingOp(const char* file_name, const char* key, char* buffer, int16_t room) {
  if (file_name == nullptr || key == nullptr) return 0;
  return running->settings.Read(file_name, key, buffer, room) ? 1 : 0;
}

int16_t CheckAccess(int16_t level, int16_t, int16_t) { return S().Allows(static_cast<uint16_t>(level)) ? 1 : 0; }

int16_t IsDigit(int16_t ch) { return ch >= '0' && ch <= '9'; }
int16_t ToInt(const char* text) { return board::TextToInt(text); }

int16_t CompareText(const char* a, const char* b) {
  int result = std::strcmp(a ? a : "", b ? b : "");
  return static_cast<int16_t>((result > 0) - (result < 0));
}

uint16_t TextLength(const char* text) { return text ? static_cast<uint16_t>(std::strlen(text)) : 0; }

int16_t NextRandom() { return S().random().Next(); }
void SeedRandom(uint16_t seed) { S().random().Seed(seed); }

int32_t Time(int32_t* place) {
  auto now = static_cast<int32_t>(std::time(nullptr));
  if (place != nullptr) *place = now;
  return now;
}

void Delay(int32_t ms) { S().Delay(ms); }

}  // namespace

void BindHostTable(HostTable& table) {
  table = HostTable{};
  HostBind<kSlotOpenFile>(table, OpenFile);
  HostBind<kSlotSeekFile>(table, SeekFile);
  HostBind<kSlotTellFile>(table, TellFile);
  HostBind<kSlotCloseFile>(table, CloseFile);
  HostBind<kSlotPutChar>(table, PutChar);
  HostBind<kSlotReadFile>(table, ReadFile);
  HostBind<kSlotWriteFile>(table, WriteFile);
  HostBind<kSlotPrint>(table, Print);
  HostBind<kSlotFormat>(table, Format);
  HostBind<kSlotIsDigit>(table, IsDigit);
  HostBind<kSlotToInt>(table, ToInt);
  HostBind<kSlotRandom>(table, NextRandom);
  HostBind<kSlotSeedRandom>(table, SeedRandom);
  HostBind<kSlotCompareText>(table, CompareText);
  HostBind<kSlotTextLength>(table, TextLength);
  HostBind<kSlotTime>(table, Time);
  HostBind<kSlotDelay>(table, Delay);
  HostBind<kSlotRunFunction>(table, RunFunction);
  HostBind<kSlotGetKey>(table, GetKey);
  HostBind<kSlotInputField>(table, InputField);
  HostBind<kSlotCheckAccess>(table, CheckAccess);
  HostBind<kSlotInstallHandler>(table, InstallHandler);
  HostBind<kSlotShowScreen>(table, ShowScreen);
  HostBind<kSlotPollKey>(table, PollKey);
  HostBind<kSlotGotoXY>(table, GotoXY);
  HostBind<kSlotSetColour>(table, SetColour);
  HostBind<kSlotClearEol>(table, ClearEol);
  HostBind<kSlotReadSetting>(table, ReadSettingOp);
  HostBind<kSlotLockFile>(table, LockFile);
  HostBind<kSlotJournalChange>(table, JournalChange);
  HostBind<kSlotEntryIsOwn>(table, EntryIsOwn);
  HostBind<kSlotEntryStatus>(table, EntryStatus);
  HostBind<kSlotReportEntry>(table, ReportEntry);
  HostBind<kSlotConnectEntry>(table, ConnectEntryOp);
}

int RunPlugin(Session& session, int argc, char** argv) {
  static HostTable table;
  BindHostTable(table);
  for (int slot : kHostSlotsUsed)
    if (table.entry[slot] == nullptr) {
      std::fprintf(stderr, "zelto: host operation %d is missing\n", slot);
      return 1;
    }
  PluginRun run{session, board::RunSettings(session.board())};
  running = &run;
  int result = 0;
  if (session.CheckScreenSize()) {
    session.BeginRun();
    result = PluginEntry(&table, argc, argv);
    session.door_change().Finish();
    session.EndRun();
  }
  session.Finish();
  running = nullptr;
  return result;
}

}  // namespace zelto::host
