// What every command that changes the list shares: the name it journals
// changes under, and the journal line written under the lock once the
// change is on disk.
#pragma once

#include <string>
#include <string_view>

#include "board/journal.h"
#include "board/store.h"
#include "board/write_ahead.h"
#include "sysop/command.h"

namespace zelto::sysop {

// Who a command's changes are journalled as.
inline constexpr std::string_view kSysopName = board::kSysopWho;

// Makes the change to the list and journals line, as one crash-safe change,
// under the lock the caller holds. A change that could not be brought to
// disk throws Failure::Work saying whether the list is as it was or the
// change will be finished at the next open. Once made, the change stands
// whatever happens to the journal: a journal that cannot be written gives
// false and one line on standard error, "zelto COMMAND: zelto.log: ... (the
// change stands, journalled at the next open)", or "... not journalled)"
// when not even zelto.wal could keep the line.
bool Commit(std::string_view command, board::EntryStore& store, const board::ListChange& change,
            board::Change& line);

// The list's entry `entry`, or Failure::Work naming how many there are.
void CheckEntry(int32_t entry, int32_t count);

// Failure::Work unless the entry's Name is `expected` (typed in UTF-8),
// for --expect-name.
void CheckExpectedName(const Options& options, int32_t entry, const board::Record& record);

}  // namespace zelto::sysop
