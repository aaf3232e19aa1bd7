// The commands on the journal: log and undo.
#pragma once

#include "sysop/command.h"

namespace zelto::sysop {

extern const Command kLogCommand;
extern const Command kUndoCommand;

}  // namespace zelto::sysop
