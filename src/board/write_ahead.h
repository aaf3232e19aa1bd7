// Every change of zelto.dat, written ahead so that a crash at any moment (a
// kill, a power cut, a full disk, a failing write) leaves the list exactly as
// it was before the change or exactly as after it, never between.
//
// What recovery needs is the after-image: the new bytes of every record the
// change writes, with the file's length after it and the change's journal
// line. They go to zelto.wal beside zelto.dat, as one frame closed by a
// checksum, and are synced before zelto.dat's first byte changes. So a change
// is made in four steps, all under zelto.dat's exclusive lock:
//   1. the frame is written to zelto.wal and synced (and the directory, when
//      zelto.wal is new): from here on the change will be made;
//   2. the records are written to zelto.dat in place, in whole records, and
//      zelto.dat is synced;
//   3. the journal line is appended to zelto.log and synced;
//   4. zelto.wal is emptied, which marks the change complete.
// Whoever next takes the write lock (the door, any command, zelto doctor)
// first looks at zelto.wal (Recover): a frame whose checksum holds is made
// again (its records written where they differ, the file's length set, the
// journal line appended unless it is already there) and journalled as
// "recover"; a frame cut short never reached zelto.dat and is dropped. A
// change that only appends records past the file's end keeps them out of
// its frame: found unfinished (its journal line not whole), it is undone by
// cutting the file back, and journalled so. Making
// a frame again is harmless when the change was complete (the emptying in
// step 4 is not synced): no other change can come between, since each begins
// by recovering. A reader under the shared lock that finds a frame gives its
// lock back and recovers under the write lock first.
//
// A failure on the way is told as ChangeFailed: before step 1 is on disk, or
// after it when the records could be put back as they were and the frame
// dropped, the list is as it was; otherwise the change is finished at the
// next open. A journal line that cannot be written (or synced) leaves the
// change made, as a journal that cannot be written never stops the door, and
// its frame in zelto.wal until the line is in zelto.log: the next open writes
// it there and journals that it did.
//
// A change of one record into a free slot, or blanking one (an add, the undo
// of a deletion, deleting the last entry), is a single write and has no frame
// before it: the record is written and synced, then the journal line is
// written and synced, so that the journal never tells of a record the disk
// does not hold. Should the line not go down, it is kept in a frame of its
// own for the next open, as above.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "board/durable.h"
#include "board/files.h"
#include "board/list_change.h"
#include "board/store.h"

namespace zelto::board {

struct Change;

inline constexpr std::string_view kPendingFileName = "zelto.wal";

// A change that could not be brought to disk whole; what() is one line ending
// in "(the list is as it was)" or "(the change will be finished at the next
// open)".
class ChangeFailed : public StoreError {
 public:
  ChangeFailed(const std::string& what, bool as_it_was);
  bool as_it_was() const { return as_it_was_; }

 private:
  bool as_it_was_;
};

struct Applied {
  bool journalled = true;
  std::string journal_error;  // why not, when not: one line
  bool sync_pending = false;  // made with kAfterUnlock: SyncBoardFiles is still to run
  // Not journalled, but the line waits in zelto.wal: the next open of the
  // list writes it to zelto.log.
  bool line_kept = false;
};

// When the journal line of a change of a single record (which needs no
// frame) is synced: at once, or by the caller with SyncBoardFiles once it has
// given the lock back, so that callers adding at once share that sync instead
// of waiting for each other's under the lock. The record itself is always
// synced under the lock, before its line is written. The caller reports the
// change made only after that sync. Larger changes are always synced at once.
enum class SyncTiming { kNow, kAfterUnlock };

// Makes change to the board's zelto.dat (at entry_path) and appends line to
// the journal, setting line's id and time, as one crash-safe change in the
// four steps above. The caller holds zelto.dat's exclusive lock, taken
// through a store or file that has recovered. An empty change with an empty
// line does nothing. Throws ChangeFailed.
Applied ApplyChange(const BoardDir& board, const std::filesystem::path& entry_path, const ListChange& change,
                    Change& line, SyncTiming timing = SyncTiming::kNow);

// Brings zelto.log to the disk, for a change made with kAfterUnlock (its
// record is on disk already); what failed, or "".
std::string SyncBoardFiles(const BoardDir& board, const std::filesystem::path& entry_path);

// What Recover did.
struct Recovery {
  std::string id;          // the change finished; empty when a frame cut short was dropped
  bool undone = false;     // an append cut short, taken back instead
  std::string problem;     // a journal that could not be written meanwhile, if any
};

// True when zelto.wal holds something: a change may be unfinished.
bool HasPendingChange(const BoardDir& board);

// Finishes the change a crash left in zelto.wal, if any, under zelto.dat's
// exclusive lock (the caller holds it), journalling it as "recover" by who.
// Nothing when there was none. Throws StoreError when zelto.dat or zelto.wal
// cannot be written: nothing may read the list until it has run.
std::optional<Recovery> Recover(const BoardDir& board, const std::filesystem::path& entry_path, std::string_view who);

}  // namespace zelto::board
