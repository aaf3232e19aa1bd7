// The merge of a sync: what the sources' lists, read now, make of the
// board's list, given what each source claimed before. A pure function of
// the list, the lists read and the claims: it writes nothing, so a dry run
// and the tests see exactly what a sync would do.
//
// Entries are matched by their address (board::AddressKey). For each source
// in order, each board it lists is:
//   added      at the end, when no entry has its address and the source has
//              no claim on it (as an import adds it), and the source owns it;
//   updated    in place, when the source owns the entry, the entry is as
//              the sync last wrote it, and the source's fields differ;
//   unchanged  when the source owns it and nothing differs;
//   kept (changed here)  when the source owns it and it was changed here:
//              never touched by the source again;
//   kept (deleted here)  when the source added it, or found it listed, and
//              it was deleted here, or removed by the source that owned it:
//              not added again (unless readd_deleted);
//   listed already  when another entry holds its address (a caller's, an
//              import's, another source's): left alone;
//   left out   without an address, listed twice by the source, or past the
//              list's capacity.
// An entry the source owns, unchanged here, that it no longer lists is
// removed (kept with keep_gone); the claims on addresses it no longer lists
// are forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "board/record_list.h"
#include "sysop/sync/state.h"

namespace zelto::sysop::sync {

struct MergeCounts {
  size_t added = 0, updated = 0, removed = 0, unchanged = 0, listed = 0;
  size_t kept_changed = 0, kept_deleted = 0, kept_gone = 0, left_out = 0;
  size_t old_copies = 0;  // left out before the merge: this board's own come back, or removed by their origin
  bool operator==(const MergeCounts&) const = default;
};

// One source read now: its boards in its order (as the format's reader gave
// them), and its claims, which the merge brings up to date.
struct SourceList {
  const board::RecordList* records;
  Claims* claims;
  MergeCounts counts;  // set by the merge
  // The source names the origin of its entries (a zelto-list of version 2):
  // an echo of this board's own list is known by its origin and left out
  // before the merge, so an entry its owner removed does not count as
  // deleted here for it, and one of its own takes the removed one's place.
  bool keyed = false;
};

struct MergeOptions {
  bool keep_gone = false;
  bool readd_deleted = false;
  // Whether the entry at an address (a key) was removed by its origin (a
  // tombstone known), as opposed to deleted here: a source that found it
  // listed then adds its own. For a source that is not keyed (its copy of
  // a plain list's entry may be an echo) only a removal a Zelto board made
  // of its own entry counts.
  std::function<bool(const std::string& key, bool keyed)> removed_by_origin = {};
  // Addresses a keyed source let go in an earlier sync (no longer listed,
  // not removed by their origin): a source that found one listed adds its
  // own.
  std::function<bool(const std::string& key)> released = {};
  // Every source's claims in the order of priority (zelto.sources): a
  // keyed source takes an address from the copy of one after it.
  std::vector<Claims*> priority = {};
};

// What the merge does to the list, entry numbers as they are before it:
// each of `updated` written over with the record of `updates` at the same
// index, then `removed` taken out (the later entries moving up), then
// `appended` added at the end.
struct Plan {
  std::vector<int32_t> updated;
  board::RecordList updates;
  std::vector<int32_t> removed;  // ascending
  board::RecordList appended;
  std::vector<std::string> released;  // addresses let go by keyed sources, not by their origin

  bool empty() const { return updated.empty() && removed.empty() && appended.empty(); }
};

// Merges the sources' lists, in order, into list. Every claim of every
// source not keyed is in all_claims (those not read now too), so that an
// entry one source removes counts as deleted for every other that found it
// listed (their copy may be this board's own list come back).
Plan Merge(const board::RecordList& list, std::span<SourceList> sources, std::span<Claims* const> all_claims,
           const MergeOptions& options);

// The list as the plan leaves it.
board::RecordList Applied(const board::RecordList& list, const Plan& plan);

}  // namespace zelto::sysop::sync
