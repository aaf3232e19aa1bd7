#include "sysop/sync/reconcile.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "board/address.h"

namespace zelto::sysop::sync {

// The address of each entry a source's claim says is its copy, with the
// hash the sync wrote it with.
std::unordered_map<std::string, uint64_t> CopiesOf(const SyncState& state) {
  std::unordered_map<std::string, uint64_t> copies;
  for (const SourceState& source : state.sources)
    for (const auto& [key, on] : source.claims)
      if (on.claim == Claim::kOwned) copies.emplace(key, on.hash);
  return copies;
}

namespace {

// Whether a source's claim says the entry at key is its copy (CopiesOf
// without a map of every address).
bool IsCopy(const SyncState& state, const std::string& key) {
  for (const SourceState& source : state.sources)
    if (auto it = source.claims.find(key); it != source.claims.end() && it->second.claim == Claim::kOwned) return true;
  return false;
}

// The version a source's list gives its record i (its own, else the
// read's: Last-Modified or now).
Fact FactOf(const ListRead& read, size_t i, uint64_t plain) {
  const auto& [origin, version] = read.origins[i];
  return Fact{origin, version != 0 ? version : plain, false};
}

// Takes in what a source read shows of its keys: versions, removals, and
// for a list that is its own origin, what it no longer lists.
void LearnFrom(ListRead& read, Origins& origins, const std::string& self, int64_t now) {
  const uint64_t plain = PlainVersion(read.last_modified, now);
  std::unordered_map<std::string, bool> plain_listed;
  for (size_t i = 0; i < read.records.size(); ++i) {
    auto key = board::AddressKey(read.records.Text(i, board::Field::kNumber));
    if (!key) continue;
    Fact fact = FactOf(read, i, plain);
    if (fact.origin.empty()) {
      plain_listed[*key] = true;
      fact.hash = HashOfPacked(read.records.Packed(i));
    }
    Learn(origins, *key, fact, read.url, self, now);
  }
  for (const formats::ImportReport::Removal& removal : read.removed)
    if (auto key = board::AddressKey(removal.number))
      Learn(origins, *key, Fact{removal.origin, removal.version, true}, read.url, self, now);
  RemoveUnlisted(origins, read.url, plain_listed, plain, now);
  // An entry without an origin of its own stands at the version its key has
  // here (kept while its texts stay the same).
  const auto url_id = origins.names.Find(read.url);
  for (size_t i = 0; i < read.records.size(); ++i) {
    if (!read.origins[i].first.empty()) continue;
    auto key = board::AddressKey(read.records.Text(i, board::Field::kNumber));
    if (!key) continue;
    auto it = url_id ? origins.keys.find(OriginKey(*url_id, *key)) : origins.keys.end();
    if (it != origins.keys.end()) read.origins[i].second = it->second.version;
  }
}

// (origin, address key), the origin by its name.
using NamedKey = std::pair<std::string, std::string>;

// The newest copy of each key that more than one source read now offers.
struct Newest {
  board::RecordList records;
  std::map<NamedKey, std::pair<uint64_t, size_t>> at;  // key -> version, index in records
};

Newest NewestOf(std::span<ListRead* const> reads, int64_t now) {
  std::map<NamedKey, std::pair<uint64_t, std::pair<const ListRead*, size_t>>> best;
  std::map<NamedKey, size_t> offers;
  for (const ListRead* read : reads) {
    const uint64_t plain = PlainVersion(read->last_modified, now);
    for (size_t i = 0; i < read->records.size(); ++i) {
      auto key = board::AddressKey(read->records.Text(i, board::Field::kNumber));
      if (!key) continue;
      const Fact fact = FactOf(*read, i, plain);
      const NamedKey id(fact.origin.empty() ? read->url : fact.origin, *key);
      ++offers[id];
      auto [it, fresh] = best.try_emplace(id, fact.version, std::make_pair(read, i));
      if (!fresh && fact.version > it->second.first) it->second = {fact.version, {read, i}};
    }
  }
  Newest newest;
  for (const auto& [id, one] : best)
    if (offers[id] > 1) {
      newest.at[id] = {one.first, newest.records.size()};
      newest.records.push_back(one.second.first->records[one.second.second]);
    }
  return newest;
}

// Keeps of a source's list only what is worth merging: this board's own
// entries come back, copies their origin removed and keys hidden here are
// left out; an older copy of a key stands as the newest copy known (the
// list's own entry when it shows one newer, else the newest another source
// offers now), so that the merge never writes an older state over a newer.
void KeepWorth(ListRead& read, const Origins& origins, const std::string& self, int64_t now,
               const board::RecordList& list, const std::unordered_map<std::string, size_t>& at,
               const Newest& newest) {
  read.counts.old_copies = read.counts.kept_deleted = read.counts.kept_changed = 0;
  const uint64_t plain = PlainVersion(read.last_modified, now);
  // Most reads keep every record as it is: then the list is not copied.
  bool all_taken = true;
  for (size_t i = 0; i < read.records.size() && all_taken; ++i) {
    const auto key = board::AddressKey(read.records.Text(i, board::Field::kNumber));
    if (!key) continue;
    const Fact fact = FactOf(read, i, plain);
    all_taken = Judge(origins, *key, fact, read.url, self) == Verdict::kTake &&
                !newest.at.count(NamedKey(fact.origin.empty() ? read.url : fact.origin, *key));
  }
  if (all_taken) {
    read.stale.assign(read.records.size(), false);
    return;
  }
  board::RecordList kept;
  std::vector<std::pair<std::string, uint64_t>> kept_origins;
  read.stale.clear();
  for (size_t i = 0; i < read.records.size(); ++i) {
    const auto key = board::AddressKey(read.records.Text(i, board::Field::kNumber));
    Fact fact = FactOf(read, i, plain);
    const auto verdict = key ? Judge(origins, *key, fact, read.url, self) : Verdict::kTake;
    if (verdict == Verdict::kEcho || verdict == Verdict::kDead) {
      ++read.counts.old_copies;
      continue;
    }
    if (verdict == Verdict::kHidden) {
      // Edited here (the address still listed), else deleted here.
      ++(key && at.count(*key) ? read.counts.kept_changed : read.counts.kept_deleted);
      continue;
    }
    const auto here = key ? at.find(*key) : at.end();
    const bool stale = verdict == Verdict::kStale && here != at.end();
    if (stale) {
      kept.push_back(list[here->second]);
    } else if (auto better = key ? newest.at.find(NamedKey(fact.origin.empty() ? read.url : fact.origin, *key))
                                 : newest.at.end();
               better != newest.at.end() && better->second.first > fact.version) {
      kept.push_back(newest.records[better->second.second]);
      fact.version = better->second.first;
    } else {
      kept.push_back(read.records[i]);
    }
    kept_origins.emplace_back(fact.origin, fact.version);
    read.stale.push_back(stale);
  }
  read.records = std::move(kept);
  read.origins = std::move(kept_origins);
}

// After the merge: the key each source's copy on the list shows, and no
// word kept of an address no source's copy holds.
void NoteShown(Origins& origins, std::span<ListRead* const> merged, const SyncState& state) {
  for (ListRead* read : merged) {
    const SourceState* known = const_cast<SyncState&>(state).Find(read->url);
    if (known == nullptr) continue;
    for (size_t i = 0; i < read->records.size(); ++i) {
      if (read->stale[i]) continue;
      auto key = board::AddressKey(read->records.Text(i, board::Field::kNumber));
      if (!key) continue;
      auto claim = known->claims.find(*key);
      if (claim != known->claims.end() && claim->second.claim == Claim::kOwned) {
        const auto& [origin, version] = read->origins[i];
        origins.shown[*key] = {origins.names.Id(origin.empty() ? read->url : origin), version};
      }
    }
  }
  std::erase_if(origins.shown, [&](const auto& one) { return !IsCopy(state, one.first); });
}

}  // namespace

// Why a source's removals hold it back: more than max_remove, or without
// it more than half of the entries it added (five or more), which is what a
// list that suddenly lists nothing or a damaged one does.
std::optional<std::string> HeldBack(size_t removed, size_t owned, const std::optional<size_t>& max_remove) {
  const std::string what = "held back: it would remove " + std::to_string(removed) + " of the " +
                           std::to_string(owned) + " entries it added";
  if (max_remove) {
    if (removed <= *max_remove) return std::nullopt;
    return what + ", more than --max-remove " + std::to_string(*max_remove) + " (nothing changed for it)";
  }
  if (removed < 5 || removed * 2 <= owned) return std::nullopt;
  return what + ", more than half (nothing changed for it; zelto sync --max-remove " + std::to_string(removed) +
         " lets it)";
}


Reconciled Reconcile(const board::RecordList& list, SyncState& state, Origins& origins,
                     std::span<ListRead* const> reads, const std::string& self, int64_t now,
                     const MergeOptions& options, const std::optional<size_t>& max_remove,
                     const std::vector<std::string>& order) {
  // Every source read has its state before any is pointed at, since adding
  // one moves the others. A board without a key cannot know its own
  // entries come back by their origin, so for it every source stays one
  // whose copies may be echoes.
  for (ListRead* read : reads) {
    read->keyed = read->keyed && !self.empty();
    read->held_back.reset();
    state.For(read->url).keyed = read->keyed;
  }
  if (self.empty())
    for (SourceState& source : state.sources) source.keyed = false;
  // This board's own keys first brought up to date with the list; what was
  // deleted here is offered again when asked.
  UpdateOwn(origins, list, CopiesOf(state), now);
  if (options.readd_deleted) origins.hidden.clear();
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < list.size(); ++i)
    if (auto key = board::AddressKey(list.Text(i, board::Field::kNumber))) at.emplace(*key, i);
  std::unordered_set<std::string> removed_by_origin, removed_by_board;
  MergeOptions merge_options = options;
  merge_options.removed_by_origin = [&](const std::string& key, bool keyed) {
    return (keyed ? removed_by_origin : removed_by_board).count(key) > 0;
  };
  merge_options.released = [&](const std::string& key) { return origins.released.count(key) > 0; };

  // A source that would remove too much is held back before anything is
  // taken from it: what it added, as the sync wrote it, that its list no
  // longer holds (a list that suddenly lists nothing, or a damaged one).
  for (ListRead* read : reads) {
    const SourceState* known = state.Find(read->url);
    if (known == nullptr) continue;
    std::unordered_set<std::string> listed;
    for (size_t i = 0; i < read->records.size(); ++i)
      if (auto key = board::AddressKey(read->records.Text(i, board::Field::kNumber))) listed.insert(std::move(*key));
    size_t owned = 0, removed = 0;
    for (const auto& [key, on] : known->claims) {
      if (on.claim != Claim::kOwned) continue;
      ++owned;
      if (listed.count(key)) continue;
      auto here = at.find(key);
      removed += here != at.end() && HashOfPacked(list.Packed(here->second)) == on.hash;
    }
    read->held_back = HeldBack(removed, owned, max_remove);
  }
  Reconciled done;
  std::vector<ListRead*> merged;
  for (ListRead* read : reads)
    if (!read->held_back) merged.push_back(read);
  for (ListRead* read : merged) LearnFrom(*read, origins, self, now);
  if (merged.size() > 1) {
    const Newest newest = NewestOf(merged, now);
    for (ListRead* read : merged) KeepWorth(*read, origins, self, now, list, at, newest);
  } else {
    for (ListRead* read : merged) KeepWorth(*read, origins, self, now, list, at, Newest{});
  }
  // Where each address is on the list served the choices above; the merge
  // keeps its own index.
  { std::unordered_map<std::string, size_t> gone = std::move(at); }
  for (const auto& [id, key] : origins.keys)
    if (key.gone && id.first != kThisBoardId) {
      removed_by_origin.insert(id.second);
      // A board's key: no "://" and no path in it.
      if (origins.names.Name(id.first).find('/') == std::string::npos) removed_by_board.insert(id.second);
    }
  std::vector<SourceList> lists;
  for (ListRead* read : merged) lists.push_back(SourceList{&read->records, &state.For(read->url).claims, {}, read->keyed});
  std::vector<Claims*> all_claims;
  for (SourceState& source : state.sources)
    if (!source.keyed) all_claims.push_back(&source.claims);
  for (const std::string& url : order)
    if (SourceState* known = state.Find(url)) merge_options.priority.push_back(&known->claims);
  done.plan = Merge(list, lists, all_claims, merge_options);
  for (size_t i = 0; i < merged.size(); ++i) {
    ListRead& read = *merged[i];
    const MergeCounts before_merge = read.counts;
    read.counts = lists[i].counts;
    read.counts.old_copies = before_merge.old_copies;
    read.counts.kept_deleted += before_merge.kept_deleted;
    read.counts.kept_changed += before_merge.kept_changed;
  }
  NoteShown(origins, merged, state);
  for (std::string& key : done.plan.released) origins.released.insert(std::move(key));
  std::erase_if(origins.released, [&](const std::string& key) { return IsCopy(state, key); });
  // A keyed source that found listed what was removed now offers its own in
  // its place: read it whole next time, even if it has not changed.
  std::unordered_set<std::string> removed_now;
  for (const int32_t entry : done.plan.removed)
    if (auto key = board::AddressKey(list.Text(static_cast<size_t>(entry - 1), board::Field::kNumber)))
      removed_now.insert(*key);
  for (SourceState& source : state.sources)
    for (const auto& [key, on] : source.claims)
        if (on.claim == Claim::kListed && removed_now.count(key)) {
          done.read_whole.insert(source.url);
          source.etag.clear();
          source.last_modified.clear();
          break;
        }
  return done;
}

std::pair<std::string, uint64_t> OriginOf(const Origins& origins, const std::unordered_map<std::string, uint64_t>& copies,
                                          const std::string& self, const std::string& key,
                                          const board::Record& record) {
  auto copy = copies.find(key);
  auto shown = origins.shown.find(key);
  if (copy != copies.end() && shown != origins.shown.end() && copy->second == HashOf(record))
    return {origins.names.Name(shown->second.first), shown->second.second};
  auto own = origins.keys.find(OriginKey(kThisBoardId, key));
  return {self, own == origins.keys.end() ? 0 : own->second.version};
}

EntrySource SourceOf(const SyncState& state, const Origins& origins, const std::string& key,
                     const board::Record& record) {
  EntrySource where;
  const uint64_t hash = HashOf(record);
  for (const SourceState& source : state.sources) {
    auto claim = source.claims.find(key);
    if (claim == source.claims.end()) continue;
    if (claim->second.claim == Claim::kOwned && claim->second.hash == hash) {
      where.source = source.url;
      auto shown = origins.shown.find(key);
      where.origin = shown == origins.shown.end() ? source.url : origins.names.Name(shown->second.first);
      return where;
    }
    if (claim->second.claim == Claim::kChanged && where.changed_from.empty()) where.changed_from = source.url;
  }
  return where;
}

std::vector<formats::ImportReport::Removal> RemovalsOf(const Origins& origins, const std::string& self) {
  std::vector<formats::ImportReport::Removal> removed;
  // By their origin's name, then their address.
  for (const uint32_t id : origins.names.InOrder()) {
    const std::string& origin = id == kThisBoardId ? self : origins.names.Name(id);
    for (auto it = origins.keys.lower_bound(OriginKey(id, "")); it != origins.keys.end() && it->first.first == id; ++it)
      if (it->second.gone) removed.push_back(formats::ImportReport::Removal{it->first.second, origin, it->second.version});
  }
  return removed;
}

}  // namespace zelto::sysop::sync
