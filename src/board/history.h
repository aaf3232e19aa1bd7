// What the journal says of one entry: who added it and when, and who last
// changed it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/journal.h"

namespace zelto::board {

// What a change did, from the shape of its two sides: entries only after,
// added; only before, removed; one before and one after at the same number,
// replaced; an order, or the same records before and after (a sort as older
// journals hold it), reordered; anything else (a sync's updates, removals
// and additions at once) mixed, each side's records at their numbers before
// and after the change, every other entry keeping its order.
enum class ChangeKind { kAdded, kRemoved, kReplaced, kReordered, kMixed, kNothing };
inline constexpr size_t kChangeKinds = 6;
ChangeKind KindOf(const Change& change);

// For a mixed change: which record after stands in for which before, by
// their address (AddressKey): each index of change.after paired with the
// index of change.before it replaced, or -1 for a record added.
std::vector<int> ReplacedBy(const Change& change);
// True for the kinds of change (a line's "what") this zelto makes.
bool KnownWhat(std::string_view what);

struct HistoryStep {
  std::string time;
  std::string who;   // CP437, as journalled
  std::string what;  // the change's what (add, import, edit, undo, ...)
  std::string from;  // the door caller's address, if the journal has it
};

struct History {
  std::optional<HistoryStep> added;
  std::optional<HistoryStep> changed;  // the last edit since it was added
};

// Follows the entry back through the journal: the edits that made its
// texts what they are, and the change that added it. An entry brought back
// by an undo keeps the history it had before it was removed. Damaged lines
// are passed over.
History HistoryOf(const Journal& journal, const Record& record);

}  // namespace zelto::board
