// What the journal says of one entry: who added it and when, who last
// changed it, and whose it is. The sysop's show and the door's question of
// whether a caller may keep an entry read the same answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/journal.h"

namespace zelto::board {

// What a change did, from the shape of its two sides: entries only after,
// added; only before, removed; one before and one after at the same number,
// replaced; the same records before and after, reordered; anything else
// (a sync's updates, removals and additions at once) mixed, each side's
// records at their numbers before and after the change, every other entry
// keeping its order.
enum class ChangeKind { kAdded, kRemoved, kReplaced, kReordered, kMixed, kNothing };
ChangeKind KindOf(const Change& change);

// For a mixed change: which record after stands in for which before, by
// their address (AddressKey): each index of change.after paired with the
// index of change.before it replaced, or -1 for a record added.
std::vector<int> ReplacedBy(const Change& change);

struct HistoryStep {
  std::string time;
  std::string who;   // CP437, as journalled
  std::string what;  // the change's what (add, import, edit, undo, ...)
  std::string from;  // the door caller's address, if the journal has it
};

struct History {
  std::optional<HistoryStep> added;
  std::optional<HistoryStep> changed;  // the last edit since it was added
  // Entries with these same texts stand in the list more than once, added
  // by different callers: which of them is whose cannot be told.
  bool shared = false;
  // How many entries with these texts the journal says the list holds.
  int live = 0;
};

// Follows the entry back through the journal: the edits that made its
// texts what they are, and the change that added it. An entry brought back
// by an undo keeps the history it had before it was removed. Damaged lines
// are passed over.
History HistoryOf(const Journal& journal, const Record& record);

// Who owns an entry whose texts the list holds `copies` times: the name its
// add was journalled under, when that add is known, the entry is not
// shared, and the journal accounts for every copy (one the journal never
// saw, from before it or from a journal that failed, may be anyone's).
// Nobody owns an entry added by a caller without a name ("caller").
std::optional<std::string> OwnerOf(const History& history, int32_t copies);

// True when the caller named name (as a drop file gives it) owns the entry
// holding record, whose texts the list holds `copies` times, by the board's
// journal: names compared without regard to ASCII case. The journal's
// "sysop" and "caller" are nobody's drop-file name. False when the journal
// cannot be read.
bool OwnedBy(const BoardDir& board, const Record& record, int32_t copies, std::string_view name);

}  // namespace zelto::board
