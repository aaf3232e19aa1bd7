#include "board/list_change.h"

namespace zelto::board {

void ListChange::Put(int32_t slot, const Record& record) {
  slots_.push_back(slot);
  records_.push_back(record);
  if (records_[records_.size() - 1] != record) whole_.emplace(records_.size() - 1, record);
}

Record ListChange::RecordAt(size_t i) const {
  if (auto it = whole_.find(i); it != whole_.end()) return it->second;
  return records_[i];
}

}  // namespace zelto::board
