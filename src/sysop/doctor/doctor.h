// zelto doctor: reads the board as the door does (zelto.ini through the
// host's settings reader, the screen files through its screen loader, and
// zelto.dat) and lists every setting or file that cannot work, one line
// each, so that the sysop finds out before a caller does. The door itself
// never reports any of it on the caller's line.
#pragma once

#include <string>
#include <vector>

#include "board/files.h"

namespace zelto::sysop {

// The board's problems, one line each ("zelto.ini: View_Lines = 0: the list
// window shows no entry"); none for a board that works.
std::vector<std::string> DiagnoseBoard(const board::BoardDir& board);

}  // namespace zelto::sysop
