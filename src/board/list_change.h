// One change of zelto.dat as a whole: records written at given slots (in
// place, or past the live entries to append), slots blanked. Every writer of
// the list (the sysop commands, the door's host, sync) builds one and hands it
// to ApplyChange (board/write_ahead.h), which makes it crash-safe; nothing
// else writes the file.
//
// A slot is an entry number from 1. The last Put of a slot wins. Records are
// kept packed (their texts), except the few whose bytes after a field's zero
// carry something, which are kept whole, so a record moved by a change keeps
// every byte it had.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "board/record.h"
#include "board/record_list.h"

namespace zelto::board {

class ListChange {
 public:
  // Writes record whole at slot (1 to the capacity).
  void Put(int32_t slot, const Record& record);
  // Writes a blank record at slot.
  void Blank(int32_t slot) { Put(slot, Record()); }
  // The file's length in bytes once the change is made, when it is not the
  // larger of today's length and the end of the last slot written (the
  // host's staged writes may end inside a record).
  void SetLength(int64_t bytes) { length_ = bytes; }

  bool empty() const { return slots_.empty(); }
  size_t size() const { return slots_.size(); }
  // The writes in the order they were made (a slot may come more than once).
  int32_t SlotAt(size_t i) const { return slots_[i]; }
  Record RecordAt(size_t i) const;
  const std::optional<int64_t>& length() const { return length_; }

 private:
  std::vector<int32_t> slots_;
  RecordList records_;
  std::unordered_map<size_t, Record> whole_;  // by index: bytes the packed form would lose
  std::optional<int64_t> length_;
};

}  // namespace zelto::board
