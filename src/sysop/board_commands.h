// The commands that look after the board as a whole: init (a new board from
// the template), doctor (what cannot work in its settings and files) and
// check (which boards of the list still answer), key (the board's identity).
#pragma once

#include "sysop/command.h"

namespace zelto::sysop {

extern const Command kInitCommand;
extern const Command kDoctorCommand;
extern const Command kCheckCommand;
extern const Command kKeyCommand;

}  // namespace zelto::sysop
