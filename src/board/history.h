// What the journal says of one entry: who added it and when, and who last
// changed it.
#pragma once

#include <functional>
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
// kHandedOver: a sync --adopt's (or its undo's), which changes no record but
// who owns them: the entries handed over in after, those handed back in before.
enum class ChangeKind { kAdded, kRemoved, kReplaced, kReordered, kMixed, kNothing, kHandedOver };
inline constexpr size_t kChangeKinds = 7;
ChangeKind KindOf(const Change& change);

// How the board's readings of the journal follow each kind of change: the
// texts it brought into the list (a record of change.after), took out (one
// of change.before) or put in place of others, as an entry's history reads
// them (HistoryOf) and as the count of each text's copies does (CopiesOf,
// which gives an entry's owner). Each call gives true when the reading is
// done with the change, and the kind's function then stops.
struct TextMoves {
  std::function<bool(size_t after)> arrived;
  std::function<bool(size_t before)> left;
  std::function<bool(size_t before, size_t after)> replaced;
};
// One row a kind (kKindsFollowed, history.cpp); the sysop's commands have a
// row of their own for it (how zelto undo reverses it, how zelto log words
// it: journal_commands.cpp).
struct KindFollowed {
  ChangeKind kind;
  void (*history)(const Change& change, const TextMoves& moves);
  void (*copies)(const Change& change, const TextMoves& moves);
};
const KindFollowed& FollowedOf(ChangeKind kind);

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
