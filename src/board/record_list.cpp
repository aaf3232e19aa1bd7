#include "board/record_list.h"

#include <cstring>

namespace zelto::board {

void RecordList::push_back(const Record& record) {
  starts_.push_back(texts_.size());
  for (Field field : kFields) {
    texts_ += record.Text(field);
    texts_ += '\0';
  }
}

void RecordList::clear() {
  texts_.clear();
  starts_.clear();
}

std::string_view RecordList::Text(size_t index, Field field) const {
  const char* at = texts_.data() + starts_[index];
  for (size_t skip = static_cast<size_t>(field); skip > 0; --skip) at += std::strlen(at) + 1;
  return {at, std::strlen(at)};
}

std::string_view RecordList::Packed(size_t index) const {
  const size_t end = index + 1 < starts_.size() ? starts_[index + 1] : texts_.size();
  return std::string_view(texts_).substr(starts_[index], end - starts_[index]);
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
