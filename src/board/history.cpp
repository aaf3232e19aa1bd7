#include "board/history.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelto::board {

ChangeKind KindOf(const Change& change) {
  const size_t before = change.before.size(), after = change.after.size();
  if (!change.order.empty()) return ChangeKind::kReordered;
  if (before == 0 && after == 0) return ChangeKind::kNothing;
  if (before == 0) return ChangeKind::kAdded;
  if (after == 0) return ChangeKind::kRemoved;
  if (before == 1 && after == 1) return ChangeKind::kReplaced;
  return ChangeKind::kReordered;
}

bool KnownWhat(std::string_view what) {
  for (std::string_view known : {"add", "edit", "delete", "import", "sort", "undo", "check", "prune", "recover", "sync", "compact"})
    if (what == known) return true;
  return false;
}

namespace {

bool CannotAddOrEdit(std::string_view what) {
  for (std::string_view kind : {"sort", "delete", "check", "prune", "recover", "compact"})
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
    if (kind == ChangeKind::kReplaced) {
      if (RecordHash(change.after.records.Packed(0)) != key) return true;
      if (!history.changed) history.changed = HistoryStep{change.time, change.who, change.what, change.from};
      current = RecordList();
      current.push_back(change.before.records[0]);
      key = RecordHash(current.Packed(0));
      find_name();
      return true;
    }
    if (kind != ChangeKind::kAdded) return true;
    for (size_t i = 0; i < change.after.size(); ++i) {
      if (RecordHash(change.after.records.Packed(i)) != key) continue;
      const HistoryStep step{change.time, change.who, change.what, change.from};
      if (change.what != "undo") {
        history.added = step;
        return false;
      }
      if (!brought_back) brought_back = step;
      return true;
    }
    return true;
  });
  if (!history.added) history.added = brought_back;
  return history;
}

}  // namespace zelto::board
