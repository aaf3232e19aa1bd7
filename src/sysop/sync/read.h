// A source's list read into the boards a merge can use.
//
// No list can hold more than board::kEntryCapacity entries, so no source is
// read past the first that many boards with an address of their own: the
// boards after them are counted as left out, and nothing else is kept of
// them. What a read keeps is then bounded by the list's capacity, not by
// how many entries a list of at most the fetch's cap can be made of (a
// million short entries fit in 30 MB).
#pragma once

#include <cstddef>
#include <string_view>
#include <string>
#include <utility>
#include <cstdint>
#include <vector>

#include "board/record_list.h"
#include "sysop/formats/formats.h"

namespace zelto::sysop::sync {

struct BoardsRead {
  board::RecordList records;  // in the list's order, each address once
  // For each record, what the list says of its origin and version (a
  // zelto-list of version 2; empty and 0 for any other list).
  std::vector<std::pair<std::string, uint64_t>> origins;
  size_t no_address = 0;      // left out: no usable address
  size_t listed_twice = 0;    // left out: an address listed before in the list
  size_t past_capacity = 0;   // left out: after the first kEntryCapacity boards
  formats::ImportReport report;  // what the format's reader left out, and why
  // The first entries left out, the reader's and the read's, in the list's
  // order, each with its line and why.
  static constexpr size_t kTold = 10;
  std::vector<formats::LeftOut> told;
  size_t LeftOut() const { return no_address + listed_twice + past_capacity + report.LeftOutCount(); }
};

// Reads bytes in format. Throws formats::FormatError for a damaged list.
BoardsRead ReadBoards(formats::Format format, std::string_view bytes);

}  // namespace zelto::sysop::sync
