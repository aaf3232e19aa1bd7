// zelto sync --adopt: the entries a source lists that were on the list
// already, this board's own (an import of the same list, most often),
// handed over to that source as if it had added them, so that it updates,
// moves and removes them from then on as a sync from the start would.
//
// Only zelto.sync changes: the source's claim on each address goes from
// "listed" to "owned" with the hash of the entry as it stands. The origins
// follow at the next sync (the entry is then a source's copy, so this
// board's own key there becomes a tombstone, and the source's key is shown).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "board/record_list.h"
#include "sysop/sync/state.h"

namespace zelto::sysop::sync {

// The entries (indexes of list) source url may take over: its last read
// found the address listed already, the list holds that address once, and
// no source holds a claim on it but "listed" (a copy of another source's,
// or one of its copies changed here, stays as it is).
std::vector<size_t> Adoptable(const SyncState& state, const board::RecordList& list, std::string_view url);

// The source's claim on each of those entries becomes "owned", and its
// validators are forgotten so that the next sync reads it whole (and
// writes its texts over the entries where they differ).
void HandOver(SyncState& state, const board::RecordList& list, const std::vector<size_t>& entries,
              std::string_view url);

// Back the other way: of records (entries an adopt handed over), those the
// source still owns become "listed" again, this board's own. Gives their
// indexes in records.
std::vector<size_t> HandBack(SyncState& state, const board::RecordList& records, std::string_view url);

}  // namespace zelto::sysop::sync
