#include "host/door_change.h"

#include <cstring>
#include <exception>

#include "board/store.h"
#include "board/write_ahead.h"
#include "host/warnings.h"

namespace zelto::host {

bool DoorChange::Recovered(const std::filesystem::path& path) {
  try {
    if (auto recovery = board::Recover(board_, path, who_); recovery && !recovery->problem.empty())
      Warn(recovery->problem);
    return true;
  } catch (const std::exception& error) {
    Warn(error.what());
    return false;
  }
}

bool DoorChange::Begin(const void* handle, board::BoardFile& file) {
  const auto list = lists_.find(handle);
  if (list == lists_.end()) return true;
  if (!Recovered(list->second)) return false;
  file.BeginStaging();
  return true;
}

void DoorChange::TellOnce(const std::string& what) {
  if (!failure_told_) Warn(what);
  failure_told_ = true;
}

// A journal that cannot be written never stops the door: the change stands,
// and the first failure of a run is told.
bool DoorChange::Commit(const void* handle, board::BoardFile& file, board::Change& line) {
  const auto list = lists_.find(handle);
  try {
    if (list == lists_.end() || !file.staging()) {
      // Written straight to the file: only brought to disk and told.
      if (int error = file.Sync(); error != 0)
        throw board::StoreError(std::string("zelto.dat: cannot write: ") + std::strerror(error));
      board::Journal(board_).Append(line);
      return true;
    }
    const board::ListChange staged = file.TakeStaged();
    const board::Applied applied =
        board::ApplyChange(board_, list->second, staged, line, board::SyncTiming::kAfterUnlock);
    if (applied.sync_pending) sync_after_unlock_ = list->second;
    file.BeginStaging();
    if (applied.journalled) return true;
    TellOnce(applied.journal_error + (applied.line_kept ? " (the change stands, journalled at the next open)"
                                                        : " (the change stands, not journalled)"));
    return false;
  } catch (const board::ChangeFailed& error) {
    file.BeginStaging();
    TellOnce(error.what());
    return false;
  } catch (const std::exception& error) {
    TellOnce(std::string(error.what()) + " (the change stands, not journalled)");
    return false;
  }
}

void DoorChange::Discard(const void* handle, board::BoardFile& file) {
  if (IsList(handle)) file.DiscardStaged();
}

void DoorChange::Unlocked() {
  if (!sync_after_unlock_) return;
  // Callers adding at once share their syncs: each syncs once the lock is
  // free, before the plug-in tells its caller the entry is stored.
  if (const std::string error = board::SyncBoardFiles(board_, *sync_after_unlock_); !error.empty())
    Warn(error + " (the change may not be on disk)");
  sync_after_unlock_.reset();
}

void DoorChange::Finish() {
  if (sync_after_unlock_) board::SyncBoardFiles(board_, *sync_after_unlock_);  // a run ended under the lock
  sync_after_unlock_.reset();
  lists_.clear();
  failure_told_ = false;
}

}  // namespace zelto::host
