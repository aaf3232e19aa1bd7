#include "sysop/sync/read.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>

#include "board/address.h"
#include "board/record.h"
#include "board/text.h"

namespace zelto::sysop::sync {

BoardsRead ReadBoards(formats::Format format, std::string_view bytes) {
  BoardsRead read;
  // The boards' texts take no more room than the file that holds them.
  read.records.reserve(0, bytes.size());
  std::unordered_set<std::string> keys;
  const auto capacity = static_cast<size_t>(board::kEntryCapacity);
  std::vector<formats::LeftOut> mine;  // the read's own, merged with the reader's below
  auto tell = [&](const board::Record& record, size_t line, const char* why) {
    if (mine.size() < BoardsRead::kTold) mine.push_back(formats::LeftOut{line, board::FieldToUtf8(record.Text(board::Field::kName)), why});
  };
  auto keep = [&](const board::Record& record, size_t line) {
    auto key = board::AddressKey(record.Text(board::Field::kNumber));
    if (!key) {
      ++read.no_address;
      tell(record, line, "no address a board can be reached at");
      return;
    }
    if (!keys.insert(std::move(*key)).second) {
      ++read.listed_twice;
      tell(record, line, "the same address as an earlier entry of the list");
      return;
    }
    read.records.push_back(record);
    read.origins.emplace_back(read.report.entry_origin, read.report.entry_version);
    read.report.full = read.records.size() >= capacity;
  };
  formats::Import(format, bytes, keep, read.report);
  read.past_capacity = read.report.past_full;
  const auto& theirs = read.report.left_out;
  std::merge(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(std::min(theirs.size(), BoardsRead::kTold)),
             mine.begin(), mine.end(), std::back_inserter(read.told),
             [](const formats::LeftOut& a, const formats::LeftOut& b) { return a.line < b.line; });
  if (read.told.size() > BoardsRead::kTold) read.told.resize(BoardsRead::kTold);
  return read;
}

}  // namespace zelto::sysop::sync
