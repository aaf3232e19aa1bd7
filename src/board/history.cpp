#include "board/history.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "board/address.h"

namespace zelto::board {

ChangeKind KindOf(const Change& change) {
  const size_t before = change.before.size(), after = change.after.size();
  if (change.what == "adopt") return ChangeKind::kHandedOver;
  if (!change.order.empty()) return ChangeKind::kReordered;
  if (before == 0 && after == 0) return ChangeKind::kNothing;
  if (before == 0) return ChangeKind::kAdded;
  if (after == 0) return ChangeKind::kRemoved;
  if (before == 1 && after == 1 && change.before.numbers[0] == change.after.numbers[0]) return ChangeKind::kReplaced;
  if (before == after) {
    std::vector<std::string_view> a, b;
    for (size_t i = 0; i < before; ++i) {
      a.push_back(change.before.records.Packed(i));
      b.push_back(change.after.records.Packed(i));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) return ChangeKind::kReordered;
  }
  return ChangeKind::kMixed;
}

std::vector<int> ReplacedBy(const Change& change) {
  std::unordered_map<std::string, int> before;
  for (size_t i = 0; i < change.before.size(); ++i)
    if (auto key = AddressKey(change.before.records.Text(i, Field::kNumber))) before.try_emplace(*key, static_cast<int>(i));
  std::vector<int> pairs(change.after.size(), -1);
  for (size_t i = 0; i < change.after.size(); ++i)
    if (auto key = AddressKey(change.after.records.Text(i, Field::kNumber)))
      if (auto it = before.find(*key); it != before.end()) {
        pairs[i] = it->second;
        before.erase(it);
      }
  return pairs;
}

namespace {

void Arrivals(const Change& change, const TextMoves& moves) {
  for (size_t i = 0; i < change.after.size(); ++i)
    if (moves.arrived(i)) return;
}

void Departures(const Change& change, const TextMoves& moves) {
  for (size_t i = 0; i < change.before.size(); ++i)
    if (moves.left(i)) return;
}

void OneReplaced(const Change&, const TextMoves& moves) { moves.replaced(0, 0); }

// A sync's (or its undo's): the record that replaced another at its address
// stands in for it; one that replaced none arrived.
void ReplacedByAddress(const Change& change, const TextMoves& moves) {
  const std::vector<int> pairs = ReplacedBy(change);
  for (size_t i = 0; i < change.after.size(); ++i)
    if (pairs[i] >= 0 ? moves.replaced(static_cast<size_t>(pairs[i]), i) : moves.arrived(i)) return;
}

// A sort moves entries and changes no text; a line without records neither.
void NoTexts(const Change&, const TextMoves&) {}

constexpr KindFollowed kKindsFollowed[] = {
    {ChangeKind::kAdded, Arrivals, Arrivals},
    {ChangeKind::kRemoved, NoTexts, Departures},
    {ChangeKind::kReplaced, OneReplaced, OneReplaced},
    {ChangeKind::kReordered, NoTexts, NoTexts},
    // A sync's change is left out of the copies: an entry whose texts a
    // sync also wrote stands in the list more often than counted, and so
    // is nobody's (OwnerOf).
    {ChangeKind::kMixed, ReplacedByAddress, NoTexts},
    {ChangeKind::kNothing, NoTexts, NoTexts},
    // The entries handed over keep their texts; only their owner in
    // zelto.sync changes.
    {ChangeKind::kHandedOver, NoTexts, NoTexts},
};
static_assert(std::size(kKindsFollowed) == kChangeKinds, "a row for every kind of change");

}  // namespace

const KindFollowed& FollowedOf(ChangeKind kind) {
  for (const KindFollowed& row : kKindsFollowed)
    if (row.kind == kind) return row;
  return kKindsFollowed[std::size(kKindsFollowed) - 1];
}

bool KnownWhat(std::string_view what) {
  for (std::string_view known : {"add", "edit", "delete", "import", "sort", "undo", "check", "prune", "recover", "sync", "compact", "connect", "adopt"})
    if (what == known) return true;
  return false;
}

namespace {

bool CannotAddOrEdit(std::string_view what) {
  for (std::string_view kind : {"sort", "delete", "check", "prune", "recover", "compact", "connect", "adopt"})
    if (what == kind) return true;
  return false;
}

}  // namespace

History HistoryOf(const Journal& journal, const Record& record) {
  // Read from the newest line back: the edits that made the entry's texts
  // what they are, each giving the texts before it, until the change that
  // added it. Lines that hold none of the texts' name are not parsed.
  RecordList current;
  current.push_back(record);
  uint64_t key = RecordHash(current.Packed(0));
  std::string needle;
  const auto find_name = [&] {
    needle = "\"name\":" + QuotedJournalText(current.Text(0, Field::kName));
  };
  find_name();
  History history;
  std::optional<HistoryStep> brought_back;  // by an undo: the history it had goes on further back
  journal.ForEachLineBackward([&](std::string_view line) {
    if (CannotAddOrEdit(JournalLineWhat(line)) || line.find(needle) == std::string_view::npos) return true;
    Change change;
    try {
      change = ParseJournalLine(line);
    } catch (const StoreError&) {
      return true;
    }
    const ChangeKind kind = KindOf(change);
    const HistoryStep step{change.time, change.who, change.what, change.from};
    // The entry's texts were written by this change over `was`: an edit of
    // it, followed on back from the texts before.
    const auto changed_from = [&](const Record& was) {
      if (!history.changed) history.changed = step;
      current = RecordList();
      current.push_back(was);
      key = RecordHash(current.Packed(0));
      find_name();
      return true;
    };
    // The entry came into the list by this change: its add, unless an undo
    // brought it back, when the history it had goes on further back.
    const auto added = [&] {
      if (change.what != "undo") {
        history.added = step;
        return false;
      }
      if (!brought_back) brought_back = step;
      return true;
    };
    // The first of the change's records with the entry's texts decides:
    // put in place of others, an edit; brought in, its add.
    bool go_on = true;
    const auto is_it = [&](size_t after) { return RecordHash(change.after.records.Packed(after)) == key; };
    FollowedOf(kind).history(
        change, TextMoves{[&](size_t after) { return is_it(after) && ((go_on = added()), true); },
                          [](size_t) { return false; },
                          [&](size_t before, size_t after) {
                            return is_it(after) && ((go_on = changed_from(change.before.records[before])), true);
                          }});
    return go_on;
  });
  if (!history.added) history.added = brought_back;
  return history;
}

}  // namespace zelto::board
