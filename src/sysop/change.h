// What every command that changes the list shares: the name it journals
// changes under, and the journal line written under the lock once the
// change is on disk.
#pragma once

#include <string>
#include <string_view>

#include "board/journal.h"
#include "board/store.h"
#include "sysop/command.h"

namespace zelto::sysop {

// Who a command's changes are journalled as.
inline constexpr std::string_view kSysopName = board::kSysopWho;

// Brings the change to disk and appends it to the journal, under the lock
// the caller holds. The change stands whatever happens to the journal: a
// journal that cannot be written gives false and one line on standard
// error, "zelto COMMAND: zelto.log: ... (the change stands, not journalled)".
bool Journalled(const Invocation& call, std::string_view command, board::EntryStore& store, board::Change& change);

// The list's entry `entry`, or Failure::Work naming how many there are.
void CheckEntry(int32_t entry, int32_t count);

// Failure::Work unless the entry's Name is `expected` (typed in UTF-8),
// for --expect-name.
void CheckExpectedName(const Options& options, int32_t entry, const board::Record& record);

}  // namespace zelto::sysop
