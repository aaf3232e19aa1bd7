#include "sysop/sync/read.h"

#include <string>
#include <unordered_set>

#include "board/address.h"
#include "board/record.h"

namespace zelto::sysop::sync {

BoardsRead ReadBoards(formats::Format format, std::string_view bytes) {
  BoardsRead read;
  // The boards' texts take no more room than the file that holds them.
  read.records.reserve(0, bytes.size());
  std::unordered_set<std::string> keys;
  const auto capacity = static_cast<size_t>(board::kEntryCapacity);
  auto keep = [&](const board::Record& record, size_t) {
    auto key = board::AddressKey(record.Text(board::Field::kNumber));
    if (!key) {
      ++read.no_address;
      return;
    }
    if (!keys.insert(std::move(*key)).second) {
      ++read.listed_twice;
      return;
    }
    read.records.push_back(record);
    read.report.full = read.records.size() >= capacity;
  };
  formats::Import(format, bytes, keep, read.report);
  read.past_capacity = read.report.past_full;
  return read;
}

}  // namespace zelto::sysop::sync
