#include "sysop/sync/merge.h"

#include "board/fnv.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "board/address.h"

namespace zelto::sysop::sync {
namespace {

using board::Field;
using board::Record;
using board::RecordList;

// The list as the merge goes: the entries there before it, each kept, taken
// out or written over, then those it appends. Every live entry with an
// address is found by its key, through a hash of the key (tens of thousands
// of keys kept as text would cost more than the list itself); a slot found
// so is checked against the key.
class Model {
 public:
  explicit Model(const RecordList& list) : list_(list), slots_(list.size()), live_(list.size()) {
    at_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      if (auto key = board::AddressKey(list.Text(i, Field::kNumber))) at_.emplace(HashOfKey(*key), static_cast<int32_t>(i));
  }

  size_t live() const { return live_; }
  bool Listed(const std::string& key) const {
    bool listed = false;
    ForEachAt(key, [&](int32_t) { listed = true; });
    return listed;
  }
  std::string_view Packed(int32_t slot) const {
    const Slot& s = slots_[static_cast<size_t>(slot)];
    return s.from ? s.from->Packed(s.index) : list_.Packed(static_cast<size_t>(slot));
  }
  // The live entry with this address whose texts hash to hash.
  std::optional<int32_t> Ours(const std::string& key, uint64_t hash) const {
    std::optional<int32_t> ours;
    ForEachAt(key, [&](int32_t slot) {
      if (!ours && HashOfPacked(Packed(slot)) == hash) ours = slot;
    });
    return ours;
  }

  // Entries are written from the sources' lists, which outlive the model:
  // a slot refers to its record there rather than holding a copy.
  void Append(const RecordList& from, size_t index, const std::string& key) {
    const auto slot = static_cast<int32_t>(slots_.size());
    slots_.push_back(Slot{&from, index, false});
    at_.emplace(HashOfKey(key), slot);
    ++live_;
  }
  void Update(int32_t slot, const RecordList& from, size_t index) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    s.from = &from;
    s.index = index;
  }
  // Whether a source removed the entry at key in this merge.
  // Whether a keyed source let the entry at key go in this merge, not for
  // its origin's removal (see MergeOptions::released).
  bool ReleasedNow(const std::string& key) const { return released_now_.count(HashOfKey(key)) > 0; }
  std::vector<std::string> TakeReleased() { return std::move(released_); }
  void Remove(int32_t slot, const std::string& key, bool release) {
    if (release && released_now_.insert(HashOfKey(key)).second) released_.push_back(key);
    slots_[static_cast<size_t>(slot)].removed = true;
    auto [first, last] = at_.equal_range(HashOfKey(key));
    for (auto it = first; it != last; ++it)
      if (it->second == slot) {
        at_.erase(it);
        break;
      }
    --live_;
  }

  Plan ToPlan() const {
    Plan plan;
    size_t appended = 0, appended_bytes = 0;
    for (size_t i = list_.size(); i < slots_.size(); ++i)
      if (!slots_[i].removed) {
        ++appended;
        appended_bytes += slots_[i].from->Packed(slots_[i].index).size();
      }
    plan.appended.reserve(appended, appended_bytes);
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      if (i < list_.size()) {
        if (s.removed) {
          plan.removed.push_back(static_cast<int32_t>(i + 1));
        } else if (s.from) {
          plan.updated.push_back(static_cast<int32_t>(i + 1));
          plan.updates.push_back((*s.from)[s.index]);
        }
      } else if (!s.removed) {
        plan.appended.push_back((*s.from)[s.index]);
      }
    }
    return plan;
  }

 private:
  struct Slot {
    const RecordList* from = nullptr;  // what the entry holds now: record index of from; null: as it was
    size_t index = 0;
    bool removed = false;
  };
  const RecordList& list_;
  std::vector<Slot> slots_;
  static size_t HashOfKey(const std::string& key) { return std::hash<std::string>{}(key); }
  // The address key of what the slot holds now.
  std::optional<std::string> KeyAt(int32_t slot) const {
    const Slot& s = slots_[static_cast<size_t>(slot)];
    return board::AddressKey(s.from ? s.from->Text(s.index, Field::kNumber)
                                    : list_.Text(static_cast<size_t>(slot), Field::kNumber));
  }
  // Calls fn(slot) for each live slot whose address is key.
  template <class Fn>
  void ForEachAt(const std::string& key, Fn fn) const {
    auto [first, last] = at_.equal_range(HashOfKey(key));
    for (auto it = first; it != last; ++it)
      if (KeyAt(it->second) == key) fn(it->second);
  }

  std::unordered_multimap<size_t, int32_t> at_;
  std::unordered_set<size_t> released_now_;
  std::vector<std::string> released_;
  size_t live_;
};

// A record's eight texts as RecordList::Packed gives them.
std::string PackedOf(const Record& record) {
  std::string packed;
  for (const Field field : board::kFields) {
    packed += record.Text(field);
    packed += '\0';
  }
  return packed;
}

// Every other source that found key listed finds it deleted now: it is not
// added again from their lists. Their copy may be an echo of this board's
// own list (a board that follows this one), and taking it up would keep a
// board its owner dropped alive around the loop for ever.
void MarkRemoved(const std::string& key, const Claims* by, std::span<Claims* const> all_claims) {
  for (Claims* claims : all_claims) {
    if (claims == by) continue;
    auto it = claims->find(key);
    if (it != claims->end() && it->second.claim == Claim::kListed) it->second = ClaimOn{Claim::kDeleted, 0};
  }
}

// The source after `by` in the order of priority whose copy, as it wrote
// it, holds key: its claim and the entry; nothing when there is none.
std::optional<std::pair<ClaimOn*, int32_t>> LaterCopy(const Model& model, const std::string& key, const Claims* by,
                                                      const MergeOptions& options) {
  bool after = false;
  for (Claims* claims : options.priority) {
    if (claims == by) {
      after = true;
      continue;
    }
    if (!after) continue;
    auto it = claims->find(key);
    if (it == claims->end() || it->second.claim != Claim::kOwned) continue;
    if (const auto slot = model.Ours(key, it->second.hash)) return std::make_pair(&it->second, *slot);
  }
  return std::nullopt;
}

// A source merged before the one at hand, with where each address is in
// its list.
struct Merged {
  SourceList* source;
  std::unordered_map<std::string, size_t> at;
};

// The entry at slot (key), let go by its source, handed to the first source
// merged before it that found it listed and lists the address: whether one
// took it.
bool HandOver(Model& model, const std::string& key, int32_t slot, const std::vector<Merged>& earlier, bool release,
              const MergeOptions& options) {
  for (const Merged& one : earlier) {
    if (!release && !(options.removed_by_origin && options.removed_by_origin(key, one.source->keyed))) continue;
    auto claim = one.source->claims->find(key);
    auto index = one.at.find(key);
    if (claim == one.source->claims->end() || claim->second.claim != Claim::kListed || index == one.at.end()) continue;
    const RecordList& records = *one.source->records;
    if (model.Packed(slot) != records.Packed(index->second)) {
      model.Update(slot, records, index->second);
      ++one.source->counts.updated;
    }
    claim->second = ClaimOn{Claim::kOwned, HashOfPacked(records.Packed(index->second))};
    return true;
  }
  return false;
}

// Gives where each address is in the source's list, for the sources merged
// after it (none when keep_at is false: there is none after it).
std::unordered_map<std::string, size_t> MergeOne(Model& model, SourceList& source, std::span<Claims* const> all_claims,
                                                 const std::vector<Merged>& earlier, const MergeOptions& options,
                                                 bool keep_at) {
  std::unordered_map<std::string, size_t> at;
  MergeCounts& counts = source.counts;
  Claims& claims = *source.claims;
  const RecordList& records = *source.records;
  // An address a later source's copy holds goes to this one, which comes
  // first: the list is then the same whichever source listed it first.
  auto take_over = [&](size_t index, const std::string& key, ClaimOn& on) {
    if (!source.keyed) return false;
    const auto later = LaterCopy(model, key, &claims, options);
    if (!later) return false;
    *later->first = ClaimOn{Claim::kListed, 0, later->first->seen};
    if (model.Packed(later->second) == records.Packed(index)) {
      ++counts.unchanged;
    } else {
      model.Update(later->second, records, index);
      ++counts.updated;
    }
    on = ClaimOn{Claim::kOwned, HashOfPacked(records.Packed(index)), on.seen};
    return true;
  };
  auto add = [&](size_t index, const std::string& key, ClaimOn& on) {
    if (model.live() >= static_cast<size_t>(board::kEntryCapacity)) {
      ++counts.left_out;
      return false;
    }
    model.Append(records, index, key);
    on = ClaimOn{Claim::kOwned, HashOfPacked(records.Packed(index))};
    ++counts.added;
    return true;
  };

  // Which addresses the source lists now is marked on their claims (seen),
  // each of which the loop makes or finds: a set of its own would hold every
  // key a second time.
  for (size_t i = 0; i < records.size(); ++i) {
    auto key = board::AddressKey(records.Text(i, Field::kNumber));
    if (key && keep_at) at.emplace(*key, i);
    auto it = key ? claims.find(*key) : claims.end();
    if (!key || (it != claims.end() && it->second.seen)) {
      ++counts.left_out;
      continue;
    }
    if (it == claims.end()) {
      // (One left out for the list's capacity gets no claim: should the
      // source list it twice, the second is left out as well.)
      ClaimOn on{Claim::kListed, 0, true};
      if (take_over(i, *key, on)) {
        claims.emplace(*key, on);
      } else if (model.Listed(*key)) {
        claims.emplace(*key, on);
        ++counts.listed;
      } else if (add(i, *key, on)) {
        on.seen = true;
        claims.emplace(*key, on);
      }
      continue;
    }
    ClaimOn& on = it->second;
    const auto ours = on.claim == Claim::kOwned ? model.Ours(*key, on.hash) : std::nullopt;
    if (ours) {
      if (model.Packed(*ours) == records.Packed(i)) {
        ++counts.unchanged;
      } else {
        model.Update(*ours, records, i);
        on.hash = HashOfPacked(records.Packed(i));
        ++counts.updated;
      }
    } else if (on.claim == Claim::kListed && take_over(i, *key, on)) {
      // Taken from a later source.
    } else if (model.Listed(*key)) {
      // An entry holds the address, not as the sync wrote it: the source's
      // own, changed here (and kept so), or another's, left to its owner.
      if (on.claim == Claim::kOwned) on = ClaimOn{Claim::kChanged, 0};
      ++(on.claim == Claim::kChanged ? counts.kept_changed : counts.listed);
    } else if (on.claim == Claim::kListed &&
               (model.ReleasedNow(*key) || (options.released && options.released(*key)) ||
                (options.removed_by_origin && options.removed_by_origin(*key, source.keyed)))) {
      // Listed by another, whose origin removed it: this source's own (its
      // copies of removed entries are left out before the merge) takes its
      // place.
      add(i, *key, on);
    } else {
      // Nothing has the address: what the source added or found listed
      // was deleted here (or by the source that owned it).
      on = ClaimOn{Claim::kDeleted, 0};
      if (options.readd_deleted) add(i, *key, on);
      else ++counts.kept_deleted;
    }
    on.seen = true;  // after the claim may have been made anew
  }

  // What the source no longer lists: its own entries go, unless kept, and
  // every other claim is forgotten.
  for (auto it = claims.begin(); it != claims.end();) {
    if (it->second.seen) {
      it->second.seen = false;
      ++it;
      continue;
    }
    if (it->second.claim == Claim::kOwned) {
      if (const auto ours = model.Ours(it->first, it->second.hash)) {
        if (options.keep_gone) {
          ++counts.kept_gone;
          ++it;
          continue;
        }
        // A keyed source that no longer lists an entry whose origin did not
        // remove it lets it go: a source before it in the order that lists
        // the address takes it over, and one after it adds its own.
        const bool release =
            source.keyed && !(options.removed_by_origin && options.removed_by_origin(it->first, true));
        ++counts.removed;
        if (HandOver(model, it->first, *ours, earlier, release, options)) {
          it = claims.erase(it);
          continue;
        }
        model.Remove(*ours, it->first, release);
        // (A keyed source's removals are known by their origin's tombstone
        // to the others, whose copies are judged by it.)
        if (!source.keyed) MarkRemoved(it->first, &claims, all_claims);
      }
    }
    it = claims.erase(it);
  }
  return at;
}

}  // namespace

uint64_t HashOfPacked(std::string_view packed) {
  // A zero byte counts as 0xFF, so that the field ends weigh in.
  board::Fnv1a hash;
  for (const char c : packed) hash.Add(c == '\0' ? 0xFFu : static_cast<unsigned char>(c));
  return hash.value();
}

uint64_t HashOf(const Record& record) { return HashOfPacked(PackedOf(record)); }

Plan Merge(const RecordList& list, std::span<SourceList> sources, std::span<Claims* const> all_claims,
           const MergeOptions& options) {
  Model model(list);
  std::vector<Merged> earlier;
  for (SourceList& source : sources) {
    source.counts = MergeCounts{};
    auto at = MergeOne(model, source, all_claims, earlier, options, &source != &sources.back());
    earlier.push_back(Merged{&source, std::move(at)});
  }
  Plan plan = model.ToPlan();
  plan.released = model.TakeReleased();
  return plan;
}

RecordList Applied(const RecordList& list, const Plan& plan) {
  RecordList out;
  size_t next_update = 0, next_removed = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto entry = static_cast<int32_t>(i + 1);
    if (next_removed < plan.removed.size() && plan.removed[next_removed] == entry) {
      ++next_removed;
      continue;
    }
    if (next_update < plan.updated.size() && plan.updated[next_update] == entry) {
      out.push_back(plan.updates[next_update++]);
      continue;
    }
    out.push_back(list[i]);
  }
  for (const Record record : plan.appended) out.push_back(record);
  return out;
}

}  // namespace zelto::sysop::sync
