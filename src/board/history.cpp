#include "board/history.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "board/address.h"
#include "board/ascii.h"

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
        if (kind != ChangeKind::kAdded && kind != ChangeKind::kReplaced && kind != ChangeKind::kMixed) return true;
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
        } else if (kind == ChangeKind::kMixed) {
          // Each record after either replaced the one before at its
          // address, taking its history on, or is added.
          const std::vector<int> pairs = ReplacedBy(change);
          std::vector<Known> replaced(change.before.size());
          for (size_t i = 0; i < change.before.size(); ++i) {
            Known& before = known[key(change.before.records.Packed(i))];
            replaced[i] = before;
            leave(before);
          }
          for (size_t i = 0; i < change.after.size(); ++i) {
            Known& entry = known[key(change.after.records.Packed(i))];
            Known from = Known{step, -1, 0, false};
            if (pairs[i] >= 0) {
              from = replaced[static_cast<size_t>(pairs[i])];
              from.changed = step;
            } else if (change.what == "undo" && entry.added >= 0) {
              from = entry;  // brought back by an undo: the history it had
            }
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
