// The list of entries in the board's zelto.dat, for the sysop commands and
// the check: counted, read and changed in place, in whole 640-byte records,
// under the same lock the door takes to add and delete.
//
// The file is never replaced (no new file renamed over it): door processes
// keep it open for a whole call. Every change leaves the live entries as one
// run from the start of the file, followed only by blank records, and the
// file a whole number of records long (a short tail left by a damaged file is
// kept as it is, after the records).
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/files.h"
#include "board/list_change.h"
#include "board/record.h"
#include "board/record_list.h"

namespace zelto::board {

inline constexpr std::string_view kEntryFileName = "zelto.dat";

// A file of the board that could not be read or written, as one line naming
// the file and what went wrong.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Applied;
struct Change;

class EntryStore {
 public:
  enum class Access {
    kRead,   // a missing file reads as an empty list; nothing is created
    kWrite,  // a missing file is created empty
  };
  // Opens the board's zelto.dat (name matched without regard to case).
  // Throws StoreError.
  EntryStore(const BoardDir& board, Access access);
  ~EntryStore();
  EntryStore(const EntryStore&) = delete;
  EntryStore& operator=(const EntryStore&) = delete;

  // The file's lock for as long as it lives: exclusive when the store was
  // opened to write (the door's lock, which its adds and deletions take),
  // shared when it was opened to read, so a reader never sees a deletion
  // half done. Waits while another process holds it.
  //
  // While a writer's lock is held, the signals that end or stop a process
  // from the keyboard or from a hang-up (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
  // SIGTSTP) wait until it is given back: a Ctrl-C in the middle of a sort
  // would otherwise leave some entries twice and others gone.
  class Lock {
   public:
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock(Lock&& other) noexcept
        : file_(other.file_), signals_held_(other.signals_held_), saved_mask_(other.saved_mask_) {
      other.file_ = nullptr;
      other.signals_held_ = false;
    }

   private:
    friend class EntryStore;
    Lock(BoardFile* file, bool hold_signals);
    BoardFile* file_;
    bool signals_held_ = false;
    sigset_t saved_mask_{};
  };
  // A writer's lock first finishes a change a crash left unfinished
  // (Recover, in board/write_ahead.h), telling so on standard error; a
  // reader that finds one gives its lock back, has it finished under the
  // write lock, and takes its own again. Throws StoreError.
  [[nodiscard]] Lock TakeLock();
  // For a run that must write nothing in the board (root reading another
  // user's): from then on a lock that finds such a change throws
  // StoreError(why) instead of finishing it.
  static void LeaveCrashedChanges(std::string why);
  // True once LeaveCrashedChanges was called: this run writes nothing in
  // the board, not even what a reading command would otherwise keep.
  static bool WritesNothing();

  // --- Reading (the caller holds the lock) ---------------------------------
  // The live entries: the run of records from the start up to the first
  // blank one, at most kEntryCapacity.
  int32_t Count();
  // Calls fn(entry, record) for each live entry in order (entry from 1),
  // reading the file in blocks.
  void ForEach(const std::function<void(int32_t entry, const Record& record)>& fn);
  RecordList ReadAll();
  // Entry (1 to Count()), whole.
  Record Read(int32_t entry);

  // --- Changing (the caller holds the lock of a store opened to write) -----
  // Makes change and journals line (its id and time set here), as one
  // crash-safe change (board/write_ahead.h): every command that changes the
  // list does it through here. Gives whether the line was journalled, and
  // why not. Throws ChangeFailed, saying whether the list is as it was.
  Applied Apply(const ListChange& change, Change& line);
  // The change that removes entries (each 1 to count, the number of live
  // entries, in any order, none twice): the others close up in their order,
  // every byte of each record moving with it, and the slots that fall free
  // are blanked. Only slots whose record changes are written.
  ListChange Removal(std::vector<int32_t> entries, int32_t count);

  const std::filesystem::path& path() const { return path_; }

 private:
  // Reads up to count records from entry first into out; gives the number
  // of whole records read.
  size_t ReadRecords(int32_t first, size_t count, Record* out);
  [[noreturn]] void Failed(const std::string& what, int error) const;
  // The file's length in bytes; a length no list can have is refused.
  int64_t Length();

  BoardDir board_;
  std::filesystem::path path_;
  std::unique_ptr<BoardFile> file_;  // null: a missing file opened to read
  bool writable_;
};

}  // namespace zelto::board
