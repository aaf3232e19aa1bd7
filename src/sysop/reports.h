// What the commands that remove entries do to the callers' reports of them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "board/files.h"
#include "board/record.h"
#include "board/store.h"

namespace zelto::sysop {

// Closes, with note, the open reports about the removed records that no
// entry left in store's list is about either; called under the list's lock,
// after the change. Returns how many it closed. A reports file that cannot
// be read or written is told on standard error in one line: the change
// stands.
size_t CloseReportsOfRemoved(const board::BoardDir& board, board::EntryStore& store,
                             const std::vector<board::Record>& removed, std::string_view note);

}  // namespace zelto::sysop
