// What a sync makes of the lists read, under the lock and without a file:
// the origins' keys taken in (sync/origins.h), each list kept to what is
// worth merging, the merge by the claims (sync/merge.h), and a source that
// would remove too much held back. A pure function of the list, the state,
// the origins and the lists read, so that a dry run, the command and the
// tests (a model of many boards syncing in-process) see the same.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "board/record_list.h"
#include "sysop/formats/formats.h"
#include "sysop/sync/merge.h"
#include "sysop/sync/origins.h"
#include "sysop/sync/state.h"

namespace zelto::sysop::sync {

// One source's list as read now.
struct ListRead {
  std::string url;
  board::RecordList records;  // each address once (sync/read.h)
  // For each record, the origin the list names ("" for none) and its
  // version (0 for none); the removals it names; its Last-Modified.
  std::vector<std::pair<std::string, uint64_t>> origins;
  std::vector<formats::ImportReport::Removal> removed;
  std::string last_modified;
  bool keyed = false;  // it names its entries' origins (a zelto-list of version 2)
  // Set by Reconcile:
  MergeCounts counts;
  std::optional<std::string> held_back;  // why nothing changed for it
  std::vector<bool> stale;               // per record kept: the list's own entry in place of an older copy
};

struct Reconciled {
  Plan plan;
  // Sources to read whole next time (no validators): keyed sources that
  // found listed what was removed now, whose own entry may take its place.
  std::unordered_set<std::string> read_whole;
};

// Brings state and origins up to date and gives the plan. self is this
// board's public key ("" without one: then no source counts as keyed);
// order, every source's URL in the order of priority (those not read now
// too); max_remove: see HeldBack.
Reconciled Reconcile(const board::RecordList& list, SyncState& state, Origins& origins,
                     std::span<ListRead* const> reads, const std::string& self, int64_t now,
                     const MergeOptions& options, const std::optional<size_t>& max_remove,
                     const std::vector<std::string>& order);

// Why a source's removals hold it back: more than max_remove, or without
// it more than half of the entries it added (five or more), which is what a
// list that suddenly lists nothing or a damaged one does.
std::optional<std::string> HeldBack(size_t removed, size_t owned, const std::optional<size_t>& max_remove);

// The address of each entry a source's claim says is its copy, with the
// hash the sync wrote it with.
std::unordered_map<std::string, uint64_t> CopiesOf(const SyncState& state);

// What an export says of the entry record at address key: its origin (""
// for this board without a key) and version.
std::pair<std::string, uint64_t> OriginOf(const Origins& origins, const std::unordered_map<std::string, uint64_t>& copies,
                                          const std::string& self, const std::string& key,
                                          const board::Record& record);
// Where the entry record at address key belongs, for zelto show and list:
// the source whose copy it is as the sync wrote it (its URL) and the origin
// of that copy; or, when source is empty, this board's own, changed_from
// naming the source whose copy was changed here, if any.
struct EntrySource {
  std::string source, origin, changed_from;
};
EntrySource SourceOf(const SyncState& state, const Origins& origins, const std::string& key,
                     const board::Record& record);

// The removals an export names: every tombstone known, with its origin.
std::vector<formats::ImportReport::Removal> RemovalsOf(const Origins& origins, const std::string& self);

}  // namespace zelto::sysop::sync
