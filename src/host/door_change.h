// The door's changes to the board's list, each made one crash-safe change.
//
// The plug-in changes zelto.dat as a DOS program would: it takes the file's
// lock, seeks and writes records, tells the journal what it did and gives
// the lock back. Under the lock those writes are kept in the file's staging
// (board/files.h) instead of reaching the file, and the journal call hands
// them over with the journal's line as one change (board/write_ahead.h):
//
//   LockFile(take)     -> Begin:   finish a change a crash left, then stage
//   WriteFile ...      ->          staged in whole records
//   JournalChange      -> Commit:  the staged records and the line, one change;
//                                  staging again for a further change
//   LockFile(release)  -> Discard: writes never journalled stay unmade
//   (lock given back)  -> Unlocked: the sync a single-record change left for
//                                  after the lock, shared by callers adding at once
//
// One DoorChange belongs to a session and lives as long as it does: it knows
// which handles are the list's, the change whose sync waits for the lock to
// be free, and whether a journal failure has been told yet (once a run).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "board/files.h"
#include "board/journal.h"

namespace zelto::host {

class DoorChange {
 public:
  // who: the caller, as the journal names a change a crash left and this
  // run finished.
  DoorChange(const board::BoardDir& board, std::string who) : board_(board), who_(std::move(who)) {}
  DoorChange(const DoorChange&) = delete;
  DoorChange& operator=(const DoorChange&) = delete;

  // Finishes a change a crash left unfinished, under the lock the caller
  // holds on the list at path. False (told on standard error) when it could
  // not be finished, and then nothing may read the list.
  bool Recovered(const std::filesystem::path& path);

  // The plug-in opened the list at path as handle: its writes under the lock
  // are changes from now on. Closed: no longer.
  void Opened(const void* handle, const std::filesystem::path& path) { lists_[handle] = path; }
  void Closed(const void* handle) { lists_.erase(handle); }

  // The lock on handle's file was taken: on the list, a change a crash left
  // is finished first and the writes are staged from here on. False when
  // that change could not be finished; the caller then gives the lock back.
  bool Begin(const void* handle, board::BoardFile& file);
  // The plug-in journals line: on the list under the lock, what it staged
  // and line are made one change; on any other file (or the list outside
  // the lock) what was written is only brought to disk and line appended.
  // False when the line is not in the journal (the first failure of a run
  // is told, warnings.h); the change may stand all the same.
  bool Commit(const void* handle, board::BoardFile& file, board::Change& line);
  // The lock on handle's file is about to be given back: writes never
  // journalled stay unmade.
  void Discard(const void* handle, board::BoardFile& file);
  // A lock was given back: the sync a change left till then runs now,
  // before the plug-in tells its caller the entry is stored.
  void Unlocked();

  // The run ended (perhaps under the lock): the sync still owed runs, and
  // the next run starts afresh.
  void Finish();

 private:
  bool IsList(const void* handle) const { return lists_.count(handle) != 0; }
  void TellOnce(const std::string& what);

  const board::BoardDir& board_;
  std::string who_;
  std::map<const void*, std::filesystem::path> lists_;  // the handles of zelto.dat, with its path
  std::optional<std::filesystem::path> sync_after_unlock_;  // the list whose last change waits for its sync
  bool failure_told_ = false;
};

}  // namespace zelto::host
