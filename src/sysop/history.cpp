#include "sysop/history.h"

#include <unordered_map>

namespace zelto::sysop {

ChangeKind KindOf(const board::Change& change) {
  const size_t before = change.before.size(), after = change.after.size();
  if (before == 0 && after == 0) return ChangeKind::kNothing;
  if (before == 0) return ChangeKind::kAdded;
  if (after == 0) return ChangeKind::kRemoved;
  if (before == 1 && after == 1) return ChangeKind::kReplaced;
  return ChangeKind::kReordered;
}

History HistoryOf(const board::Journal& journal, const board::Record& record) {
  std::unordered_map<std::string, History> known;
  journal.ForEach(
      [&](const board::Change& change) {
        const HistoryStep step{change.time, change.who, change.what};
        switch (KindOf(change)) {
          case ChangeKind::kAdded:
            for (size_t i = 0; i < change.after.size(); ++i) {
              History& history = known[std::string(change.after.records.Packed(i))];
              if (change.what != "undo" || !history.added) history = History{step, std::nullopt};
            }
            break;
          case ChangeKind::kReplaced: {
            History history;
            if (auto it = known.find(std::string(change.before.records.Packed(0))); it != known.end()) history = it->second;
            history.changed = step;
            known[std::string(change.after.records.Packed(0))] = history;
            break;
          }
          default:
            break;
        }
        return true;
      },
      [](size_t, const std::string&) {});
  board::RecordList one;
  one.push_back(record);
  auto it = known.find(std::string(one.Packed(0)));
  return it == known.end() ? History{} : it->second;
}

}  // namespace zelto::sysop
