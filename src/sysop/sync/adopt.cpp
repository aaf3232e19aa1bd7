#include "sysop/sync/adopt.h"

#include <string>
#include <unordered_map>

#include "board/address.h"

namespace zelto::sysop::sync {

std::vector<size_t> Adoptable(const SyncState& state, const board::RecordList& list, std::string_view url) {
  std::vector<size_t> entries;
  const SourceState* source = const_cast<SyncState&>(state).Find(url);
  if (source == nullptr) return entries;
  std::unordered_map<std::string, size_t> times;
  for (size_t i = 0; i < list.size(); ++i)
    if (auto key = board::AddressKey(list.Text(i, board::Field::kNumber))) ++times[*key];
  for (size_t i = 0; i < list.size(); ++i) {
    auto key = board::AddressKey(list.Text(i, board::Field::kNumber));
    if (!key || times[*key] != 1) continue;
    auto claim = source->claims.find(*key);
    if (claim == source->claims.end() || claim->second.claim != Claim::kListed) continue;
    bool others = false;
    for (const SourceState& other : state.sources) {
      if (&other == source) continue;
      auto it = other.claims.find(*key);
      others |= it != other.claims.end() && it->second.claim != Claim::kListed;
    }
    if (!others) entries.push_back(i);
  }
  return entries;
}

void HandOver(SyncState& state, const board::RecordList& list, const std::vector<size_t>& entries,
              std::string_view url) {
  SourceState& source = state.For(url);
  for (const size_t i : entries)
    if (auto key = board::AddressKey(list.Text(i, board::Field::kNumber)))
      source.claims[*key] = ClaimOn{Claim::kOwned, HashOfPacked(list.Packed(i))};
  source.etag.clear();
  source.last_modified.clear();
}

std::vector<size_t> HandBack(SyncState& state, const board::RecordList& records, std::string_view url) {
  std::vector<size_t> back;
  SourceState* source = state.Find(url);
  if (source == nullptr) return back;
  for (size_t i = 0; i < records.size(); ++i) {
    auto key = board::AddressKey(records.Text(i, board::Field::kNumber));
    if (!key) continue;
    auto claim = source->claims.find(*key);
    if (claim == source->claims.end() || claim->second.claim != Claim::kOwned) continue;
    claim->second = ClaimOn{Claim::kListed, 0};
    back.push_back(i);
  }
  return back;
}

}  // namespace zelto::sysop::sync
