#include "board/history.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "board/ascii.h"

namespace zelto::board {

ChangeKind KindOf(const Change& change) {
  const size_t before = change.before.size(), after = change.after.size();
  if (before == 0 && after == 0) return ChangeKind::kNothing;
  if (before == 0) return ChangeKind::kAdded;
  if (after == 0) return ChangeKind::kRemoved;
  if (before == 1 && after == 1) return ChangeKind::kReplaced;
  return ChangeKind::kReordered;
}

History HistoryOf(const Journal& journal, const Record& record) {
  // Each entry known by a hash of its texts (the journal may tell of tens of
  // thousands), with the changes that added and last edited it as indices
  // into the steps, one per change told of, and how many entries with those
  // texts the list holds.
  struct Known {
    int added = -1;
    int changed = -1;
    int live = 0;
    bool shared = false;
  };
  std::vector<HistoryStep> steps;
  std::unordered_map<size_t, Known> known;
  const auto key = [](std::string_view packed) { return std::hash<std::string_view>{}(packed); };
  const auto adder = [&](const Known& k) {
    return k.added < 0 ? std::string_view() : std::string_view(steps[static_cast<size_t>(k.added)].who);
  };
  // An entry with history `from` comes into the list at `at`. A second one
  // of the same texts added by someone else makes both nobody's: which of
  // them a later change took cannot be told.
  const auto arrive = [&](Known& at, const Known& from) {
    const bool shared = from.shared || (at.live > 0 && (at.shared || !EqualNoCase(adder(at), adder(from))));
    const int live = at.live + 1;
    at = from;
    at.live = live;
    at.shared = shared;
  };
  const auto leave = [](Known& at) {
    if (at.live > 0) --at.live;
    if (at.live == 0) at.shared = false;
  };
  journal.ForEach(
      [&](const Change& change) {
        const ChangeKind kind = KindOf(change);
        if (kind == ChangeKind::kRemoved) {
          for (size_t i = 0; i < change.before.size(); ++i) leave(known[key(change.before.records.Packed(i))]);
          return true;
        }
        if (kind != ChangeKind::kAdded && kind != ChangeKind::kReplaced) return true;
        const int step = static_cast<int>(steps.size());
        steps.push_back(HistoryStep{change.time, change.who, change.what, change.from});
        if (kind == ChangeKind::kAdded) {
          for (size_t i = 0; i < change.after.size(); ++i) {
            Known& entry = known[key(change.after.records.Packed(i))];
            // An entry brought back by an undo keeps the history it had.
            Known from = entry;
            if (change.what != "undo" || entry.added < 0) from = Known{step, -1, 0, false};
            arrive(entry, from);
          }
        } else {
          Known& before = known[key(change.before.records.Packed(0))];
          Known history = before;
          leave(before);
          history.changed = step;
          arrive(known[key(change.after.records.Packed(0))], history);
        }
        return true;
      },
      [](size_t, const std::string&) {});
  RecordList one;
  one.push_back(record);
  History history;
  if (auto it = known.find(key(one.Packed(0))); it != known.end()) {
    if (it->second.added >= 0) history.added = steps[static_cast<size_t>(it->second.added)];
    if (it->second.changed >= 0) history.changed = steps[static_cast<size_t>(it->second.changed)];
    history.shared = it->second.shared;
    history.live = it->second.live;
  }
  return history;
}

std::optional<std::string> OwnerOf(const History& history, int32_t copies) {
  if (!history.added || history.shared || copies > history.live || EqualNoCase(history.added->who, kNamelessWho))
    return std::nullopt;
  return history.added->who;
}

bool OwnedBy(const BoardDir& board, const Record& record, int32_t copies, std::string_view name) {
  if (name.empty() || EqualNoCase(name, kSysopWho) || EqualNoCase(name, kNamelessWho)) return false;
  try {
    const auto owner = OwnerOf(HistoryOf(Journal(board), record), copies);
    return owner && EqualNoCase(*owner, name);
  } catch (const StoreError&) {
    return false;
  }
}

}  // namespace zelto::board
