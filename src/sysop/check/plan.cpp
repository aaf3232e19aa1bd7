#include "sysop/check/plan.h"

#include <algorithm>

#include "board/address.h"
#include "board/text.h"
#include "board/address_ranges.h"

namespace zelto::sysop {

using board::IsPrivateAddress;
using board::IsPrivateNumericHost;

void CheckPlan::Add(int32_t entry, const board::Record& record) {
  PlannedEntry planned;
  planned.entry = entry;
  planned.name = board::FieldToUtf8(record.Text(board::Field::kName));
  const std::string_view number = record.Text(board::Field::kNumber);
  planned.number = board::FieldToUtf8(number);
  const auto address = board::ReadAddress(number);
  if (!address) {
    planned.skip = Skip::kNoAddress;
  } else if (address->protocol == board::Protocol::kModem) {
    planned.skip = Skip::kPhone;
  } else if (!allow_private_ && IsPrivateNumericHost(address->host)) {
    planned.skip = Skip::kPrivate;
  } else {
    const std::string key = board::AddressKey(*address);
    auto it = target_of_key_.find(key);
    if (it == target_of_key_.end()) {
      it = target_of_key_.emplace(key, targets_.size()).first;
      targets_.push_back({address->host, address->port, address->protocol});
      keys_.push_back(key);
    }
    planned.target = it->second;
  }
  entries_.push_back(std::move(planned));
}

}  // namespace zelto::sysop
