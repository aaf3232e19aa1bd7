// Which boards of the list a check tries: every entry whose Number is a
// telnet, SSH or RLogin address, each address once however many entries
// list it; phone numbers, other text and, unless allowed, private numeric
// addresses (address_ranges.h) are skipped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/record.h"
#include "sysop/check/probe.h"

namespace zelto::sysop {

enum class Skip { kNone, kPhone, kNoAddress, kPrivate };
inline constexpr size_t kSkipCount = 4;

struct PlannedEntry {
  int32_t entry = 0;
  std::string name;    // UTF-8
  std::string number;  // UTF-8, as the list holds it
  Skip skip = Skip::kNone;
  size_t target = 0;   // index into targets(), when not skipped
};

class CheckPlan {
 public:
  explicit CheckPlan(bool allow_private = false) : allow_private_(allow_private) {}

  // Adds the list's entry (in list order).
  void Add(int32_t entry, const board::Record& record);

  const std::vector<PlannedEntry>& entries() const { return entries_; }
  const std::vector<ProbeTarget>& targets() const { return targets_; }
  // The address key of each target (board::AddressKey), what its results
  // are kept under.
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  bool allow_private_;
  std::vector<PlannedEntry> entries_;
  std::vector<ProbeTarget> targets_;
  std::vector<std::string> keys_;
  std::map<std::string, size_t, std::less<>> target_of_key_;
};

}  // namespace zelto::sysop
