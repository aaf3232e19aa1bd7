// Whose an entry is, on a board that lets callers keep their own entries:
// the caller the journal's add that created it names, followed through later
// edits, sorts and moves as the entry's history is (history.h), and nobody
// when that cannot be told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/files.h"
#include "board/history.h"

namespace zelto::board {

// What the journal says of the entries holding one record's texts: how many
// the list holds by it, and whether different callers added them (then
// which of them a later change took cannot be told).
struct Copies {
  int32_t live = 0;
  bool shared = false;
};
Copies CopiesOf(const Journal& journal, const Record& record);

// Who owns an entry whose texts the list holds in_list times: the name its
// add was journalled under, when that add is known, the copies are not
// shared, and the journal accounts for every one of them (one it never saw,
// from before it or from a journal that failed, may be anyone's). Nobody
// owns an entry added by a caller without a name ("caller").
std::optional<std::string> OwnerOf(const History& history, const Copies& copies, int32_t in_list);

// True when the caller named name (as a drop file gives it) owns the entry
// holding record, whose texts the list holds in_list times, by the board's
// journal: names compared without regard to ASCII case. The journal's
// "sysop" and "caller" are nobody's drop-file name. False when the journal
// cannot be read.
bool OwnedBy(const BoardDir& board, const Record& record, int32_t in_list, std::string_view name);

// The door's question, whole: OwnedBy, with the copies counted in the live
// entries of file (the door's open zelto.dat, read from its start, its
// position put back). False when the file cannot be read.
bool CallerOwns(const BoardDir& board, BoardFile& file, const Record& record, std::string_view name);

}  // namespace zelto::board
