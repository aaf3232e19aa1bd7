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
        if (kind != ChangeKind::kAdded && kind != ChangeKind::kReplaced && kind != ChangeKind::kMixed) return true;
        const int step = static_cast<int>(steps.size());
        steps.push_back(HistoryStep{change.time, change.who, change.what, change.from});
        if (kind == ChangeKind::kAdded) {
          for (size_t i = 0; i < change.after.size(); ++i) {
            Known& entry = known[key(change.after.records.Packed(i))];
            // An entry brought back by an undo keeps the history it had.
            if (change.what != "undo" || entry.added < 0) entry = Known{step, -1};
          }
        } else if (kind == ChangeKind::kMixed) {
          // Each record after either replaced the one before at its
          // address, taking its history on, or is added.
          const std::vector<int> pairs = ReplacedBy(change);
          for (size_t i = 0; i < change.after.size(); ++i) {
            Known& entry = known[key(change.after.records.Packed(i))];
            if (pairs[i] >= 0) {
              Known history;
              auto it = known.find(key(change.before.records.Packed(static_cast<size_t>(pairs[i]))));
              if (it != known.end()) history = it->second;
              history.changed = step;
              known[key(change.after.records.Packed(i))] = history;
            } else if (change.what != "undo" || entry.added < 0) {
              entry = Known{step, -1};  // brought back by an undo, it keeps the history it had
            }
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
