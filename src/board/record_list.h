// A list of records held packed: each record's eight field texts back to
// back, each ended by a zero. A long list then costs about what its texts
// hold (a hundred bytes or so an entry) instead of 640 bytes an entry, which
// is what lets an import or export of tens of thousands of boards stay small.
// Only the texts are kept: the bytes after a field's zero, which carry no
// meaning, come back as zeros.
//
// The texts lie in blocks of at most 64 KiB, each record whole in one, so
// that a list growing moves no more than a block at a time: one buffer
// doubling would for a moment hold the old texts and the new, and leave up to
// half its room unused after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "board/record.h"

namespace zelto::board {

class RecordList {
 public:
  void push_back(const Record& record);
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  void clear();
  // Room for this many records holding this many bytes of texts in all (a
  // record's Packed size), for a list built to a known size.
  void reserve(size_t records, size_t text_bytes) {
    starts_.reserve(records);
    blocks_.reserve(text_bytes / kBlockSize + 1);
  }

  // The record at index, rebuilt with zeros after each field's text.
  Record operator[](size_t index) const;
  // One field's text, without copying; valid until the list changes.
  std::string_view Text(size_t index, Field field) const;
  // All eight texts of the record at index, each ended by its zero: equal
  // for two records exactly when SameTexts is true of them, so it serves as
  // a key to find a record by.
  std::string_view Packed(size_t index) const;

  class const_iterator {
   public:
    const_iterator(const RecordList* list, size_t index) : list_(list), index_(index) {}
    Record operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const RecordList* list_;
    size_t index_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // Larger than any record's texts (eight fields of at most 79 bytes, each
  // with its zero).
  static constexpr size_t kBlockSize = 64 * 1024;
  static_assert(kBlockSize >= kRecordSize);
  std::vector<std::string> blocks_;  // each of at most kBlockSize bytes, filled from the front
  // Where each record's Name starts: its block times kBlockSize plus where
  // in the block.
  std::vector<size_t> starts_;
  const char* At(size_t index) const {
    return blocks_[starts_[index] / kBlockSize].data() + starts_[index] % kBlockSize;
  }
};

// True when the two records hold the same eight texts, whatever lies after
// their zeros: the same entry as a reader of the list sees it.
bool SameTexts(const Record& a, const Record& b);

}  // namespace zelto::board
