#include "board/history.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // into the steps, one per change told of.
  struct Known {
    int added = -1;
    int changed = -1;
  };
  std::vector<HistoryStep> steps;
  std::unordered_map<size_t, Known> known;
  const auto key = [](std::string_view packed) { return std::hash<std::string_view>{}(packed); };
  journal.ForEach(
      [&](const board::Change& change) {
        const ChangeKind kind = KindOf(change);
        if (kind != ChangeKind::kAdded && kind != ChangeKind::kReplaced) return true;
        const int step = static_cast<int>(steps.size());
        steps.push_back(HistoryStep{change.time, change.who, change.what, change.from});
        if (kind == ChangeKind::kAdded) {
          for (size_t i = 0; i < change.after.size(); ++i) {
            Known& entry = known[key(change.after.records.Packed(i))];
            // An entry brought back by an undo keeps the history it had.
            if (change.what != "undo" || entry.added < 0) entry = Known{step, -1};
          }
        } else {
          Known history;
          if (auto it = known.find(key(change.before.records.Packed(0))); it != known.end()) history = it->second;
          history.changed = step;
          known[key(change.after.records.Packed(0))] = history;
        }
        return true;
      },
      [](size_t, const std::string&) {});
  board::RecordList one;
  one.push_back(record);
  History history;
  if (auto it = known.find(key(one.Packed(0))); it != known.end()) {
    if (it->second.added >= 0) history.added = steps[static_cast<size_t>(it->second.added)];
    if (it->second.changed >= 0) history.changed = steps[static_cast<size_t>(it->second.changed)];
  }
  return history;
}

}  // namespace zelto::board
