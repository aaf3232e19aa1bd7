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

   private:
    friend class EntryStore;
    Lock(BoardFile* file, bool hold_signals);
    BoardFile* file_;
    bool signals_held_ = false;
    sigset_t saved_mask_{};
  };
  // Throws StoreError.
  [[nodiscard]] Lock TakeLock();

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
  // Writes record whole over entry (1 to Count() + 1, the first blank slot).
  void Write(int32_t entry, const Record& record);
  // Writes records over the consecutive entries from first on.
  void WriteRun(int32_t first, const RecordList& records);
  // Removes entry (1 to count, the number of live entries): every later
  // entry moves one slot toward the start, in ascending order and each read
  // before its slot is overwritten, and the last live slot is blanked. An
  // interrupted removal leaves at most one entry in two slots, never one
  // lost.
  void Remove(int32_t entry, int32_t count);
  // Removes several entries at once (each 1 to count, in any order, none
  // twice): the others close up in their order, ascending and each moved
  // toward the start, and the slots that fall free are blanked.
  void RemoveEntries(std::vector<int32_t> entries, int32_t count);
  // Brings the changes to the disk, so that what a journal line says of them
  // is never ahead of the file.
  void Sync();

  const std::filesystem::path& path() const { return path_; }

 private:
  // Reads up to count records from entry first into out; gives the number
  // of whole records read.
  size_t ReadRecords(int32_t first, size_t count, Record* out);
  void WriteRecords(int32_t first, size_t count, const Record* records);
  [[noreturn]] void Failed(const std::string& what, int error) const;

  std::filesystem::path path_;
  std::unique_ptr<BoardFile> file_;  // null: a missing file opened to read
  bool writable_;
};

}  // namespace zelto::board
