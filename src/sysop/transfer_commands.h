// The commands that move the list in and out of the board as a file: import
// (syncterm.lst, CSV, JSON) and export (those and an HTML page).
#pragma once

#include "sysop/command.h"

namespace zelto::sysop {

extern const Command kImportCommand;
extern const Command kExportCommand;

}  // namespace zelto::sysop
