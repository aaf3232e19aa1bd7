// The commands on the entries themselves: list, show, add, edit, delete and
// sort. (help is the dispatcher's own.)
#pragma once

#include "sysop/command.h"

namespace zelto::sysop {

extern const Command kListCommand;
extern const Command kShowCommand;
extern const Command kAddCommand;
extern const Command kEditCommand;
extern const Command kDeleteCommand;
extern const Command kSortCommand;
extern const Command kReportsCommand;
extern const Command kHelpCommand;

}  // namespace zelto::sysop
