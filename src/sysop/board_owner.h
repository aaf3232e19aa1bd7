// Who a command runs as on the board. Run by root on a board of another
// user's (the service's zelto, a sysop's own), a command would leave the
// files it creates (zelto.log, zelto.chk) owned by root, which the door,
// running as that user, then cannot write: its changes would go
// unjournalled. So before anything in the board is touched, a command run
// by root refuses such a board in one line naming its owner, or with
// --as-owner becomes that owner (its groups, then its user id) and goes on.
// A command that only reads (list, show, log and export to standard output,
// doctor) goes on as root without it, writing nothing there: where a change
// cut short by a crash waits to be finished, which writes, it is refused as
// the others are. Anyone else, or root on a board all root's own, goes on as
// it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/files.h"
#include "sysop/options.h"

namespace zelto::sysop {

// Nothing when the command may go on (switched to the owner when as_owner
// and the board is another user's); else the refusal, one line.
std::optional<std::string> TakeBoardOwner(const board::BoardDir& board, bool as_owner, bool reads_only);

// Whether the command, with those options, only reads the board.
bool ReadsOnly(std::string_view command, const Options& options);

}  // namespace zelto::sysop
