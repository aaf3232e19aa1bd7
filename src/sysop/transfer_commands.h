// The commands that move the list in and out of the board as a file: import
// (syncterm.lst, CSV, JSON), export (those and an HTML page), and sync, which
// follows published lists.
#pragma once

#include <string>
#include <string_view>

#include "sysop/command.h"

namespace zelto::sysop {

// A file's name as the commands' messages show it: control characters (a
// name from a downloaded archive may hold an escape sequence) as "?".
inline std::string PrintableName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

extern const Command kImportCommand;
extern const Command kExportCommand;
extern const Command kSyncCommand;

}  // namespace zelto::sysop
