#include "board/record_list.h"

#include <algorithm>
#include <cstring>

namespace zelto::board {

void RecordList::push_back(const Record& record) {
  size_t size = 0;
  for (Field field : kFields) size += record.Text(field).size() + 1;
  if (blocks_.empty() || blocks_.back().size() + size > kBlockSize) blocks_.emplace_back();
  // A block grows as a short list's buffer would, by doubling, to its size
  // and no further.
  std::string& block = blocks_.back();
  if (block.size() + size > block.capacity())
    block.reserve(std::min(kBlockSize, std::max({block.capacity() * 2, block.size() + size, size_t{256}})));
  starts_.push_back((blocks_.size() - 1) * kBlockSize + block.size());
  for (Field field : kFields) {
    block += record.Text(field);
    block += '\0';
  }
}

void RecordList::clear() {
  blocks_.clear();
  starts_.clear();
}

std::string_view RecordList::Text(size_t index, Field field) const {
  const char* at = At(index);
  for (size_t skip = static_cast<size_t>(field); skip > 0; --skip) at += std::strlen(at) + 1;
  return {at, std::strlen(at)};
}

std::string_view RecordList::Packed(size_t index) const {
  const size_t block = starts_[index] / kBlockSize;
  const size_t end = index + 1 < starts_.size() && starts_[index + 1] / kBlockSize == block
                         ? starts_[index + 1] % kBlockSize
                         : blocks_[block].size();
  return std::string_view(blocks_[block]).substr(starts_[index] % kBlockSize, end - starts_[index] % kBlockSize);
}

Record RecordList::operator[](size_t index) const {
  Record record;
  for (Field field : kFields) record.SetText(field, Text(index, field));
  return record;
}

bool SameTexts(const Record& a, const Record& b) {
  for (Field field : kFields)
    if (a.Text(field) != b.Text(field)) return false;
  return true;
}

}  // namespace zelto::board
