#include "host/host_table.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include <map>

#include "board/ascii.h"
#include "board/journal.h"
#include "board/write_ahead.h"
#include "board/owners.h"
#include "board/screen_file.h"
#include "board/settings_file.h"
#include "host/input_field.h"
#include "host/session.h"
#include "host/text.h"
#include "host/warnings.h"

namespace zelto::host {
namespace {

// The session the plug-in is running in; set for the length of RunPlugin.
Session* current = nullptr;

Session& S() { return *current; }

// The settings files as this run read them.
std::optional<board::RunSettings> settings;

BoardFile* FileOf(HostFile file) { return S().files().Get(file); }

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// The handles of zelto.dat, with its path: their writes under the lock are
// staged and made one crash-safe change when the plug-in journals it.
std::map<HostFile, std::filesystem::path> entry_files;

// The entry file whose last change waits for its sync until the lock is
// given back.
std::optional<std::filesystem::path> sync_after_unlock;

bool IsEntryFile(const std::filesystem::path& path) {
  return board::EqualNoCase(path.filename().string(), board::kEntryFileName);
}

// Finishes a change a crash left unfinished, under the lock the caller
// holds. False (told on standard error) when it could not be finished, and
// then nothing may read the list.
bool Recovered(const std::filesystem::path& path) {
  try {
    if (auto recovery = board::Recover(S().board(), path, S().caller()); recovery && !recovery->problem.empty())
      Warn(recovery->problem);
    return true;
  } catch (const std::exception& error) {
    Warn(error.what());
    return false;
  }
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
    const bool recovered = Recovered(*path);
    file->Lock(false);
    if (!recovered) return nullptr;
  }
  auto handle = static_cast<HostFile>(S().files().Add(std::move(file)));
  entry_files[handle] = *path;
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
  entry_files.erase(file);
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
  const auto entry = entry_files.find(file);
  if (mode == 0 && entry != entry_files.end()) f->DiscardStaged();  // writes never journalled stay unmade
  const int16_t result = static_cast<int16_t>(S().LockFile(*f, mode == 1));
  if (mode == 0 && sync_after_unlock) {
    // Callers adding at once share their syncs: each syncs once the lock is
    // free, before the plug-in tells its caller the entry is stored.
    if (const std::string error = board::SyncBoardFiles(S().board(), *sync_after_unlock); !error.empty())
      Warn(error + " (the change may not be on disk)");
    sync_after_unlock.reset();
  }
  if (mode == 1 && result == 0 && entry != entry_files.end()) {
    if (!Recovered(entry->second)) {
      f->Lock(false);
      return -1;
    }
    f->BeginStaging();
  }
  return result;
}

// The journal's line for a change the plug-in made, and with it the change
// itself: the records it wrote under the lock, made as one crash-safe
// change. A journal that cannot be written never stops the door: the change
// stands, and the first failure of a run is told (warnings.h).
bool journal_failure_told = false;

void TellOnce(const std::string& what) {
  if (!journal_failure_told) Warn(what);
  journal_failure_told = true;
}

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
  const auto entry_file = entry_files.find(file);
  try {
    if (entry_file == entry_files.end() || !f->staging()) {
      // Written straight to the file: only brought to disk and told.
      if (int error = f->Sync(); error != 0)
        throw board::StoreError(std::string("zelto.dat: cannot write: ") + std::strerror(error));
      board::Journal(S().board()).Append(line);
      return 0;
    }
    const board::ListChange staged = f->TakeStaged();
    const board::Applied applied =
        board::ApplyChange(S().board(), entry_file->second, staged, line, board::SyncTiming::kAfterUnlock);
    if (applied.sync_pending) sync_after_unlock = entry_file->second;
    f->BeginStaging();
    if (applied.journalled) return 0;
    TellOnce(applied.journal_error +
             (applied.line_kept ? " (the change stands, journalled at the next open)" : " (the change stands, not journalled)"));
    return -1;
  } catch (const board::ChangeFailed& error) {
    f->BeginStaging();
    TellOnce(error.what());
    return -1;
  } catch (const std::exception& error) {
    TellOnce(std::string(error.what()) + " (the change stands, not journalled)");
    return -1;
  }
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
  return settings->Read(file_name, key, buffer, room) ? 1 : 0;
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
}

int RunPlugin(Session& session, int argc, char** argv) {
  static HostTable table;
  BindHostTable(table);
  for (int slot : kHostSlotsUsed)
    if (table.entry[slot] == nullptr) {
      std::fprintf(stderr, "zelto: host operation %d is missing\n", slot);
      return 1;
    }
  current = &session;
  settings.emplace(session.board());
  journal_failure_told = false;
  entry_files.clear();
  sync_after_unlock.reset();
  int result = 0;
  if (session.CheckScreenSize()) {
    session.BeginRun();
    result = PluginEntry(&table, argc, argv);
    if (sync_after_unlock) board::SyncBoardFiles(session.board(), *sync_after_unlock);  // a run ended under the lock
    sync_after_unlock.reset();
    session.EndRun();
  }
  session.Finish();
  settings.reset();
  current = nullptr;
  return result;
}

}  // namespace zelto::host
