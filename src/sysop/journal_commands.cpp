#include "sysop/journal_commands.h"

#include <algorithm>
#include <regex>
#include <unordered_map>
#include <unordered_set>

#include "board/journal.h"
#include "board/store.h"
#include "sysop/change.h"
#include "sysop/fields.h"
#include "board/history.h"

namespace zelto::sysop {
namespace {

using board::Change;
using board::ChangeKind;
using board::EntryStore;
using board::Field;
using board::JournalEntries;
using board::Record;

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string NameOf(const JournalEntries& entries, size_t i) { return ShownText(entries.records.Text(i, Field::kName)); }

// The entry numbers of one side, as "7" or "11-130" or "3, 9".
std::string Numbers(const JournalEntries& entries) {
  if (entries.empty()) return "";
  const auto [low, high] = std::minmax_element(entries.numbers.begin(), entries.numbers.end());
  if (entries.size() == 1) return std::to_string(*low);
  if (static_cast<size_t>(*high - *low + 1) == entries.size()) return std::to_string(*low) + "-" + std::to_string(*high);
  std::string text;
  for (size_t i = 0; i < entries.size() && i < 5; ++i) text += (i ? ", " : "") + std::to_string(entries.numbers[i]);
  return entries.size() > 5 ? text + ", ..." : text;
}

// What a change did, in words.
std::string Summary(const Change& change) {
  std::string text;
  switch (KindOf(change)) {
    case ChangeKind::kAdded:
      text = change.after.size() == 1 ? "entry " + Numbers(change.after) + " added: " + NameOf(change.after, 0)
                                       : Plural(change.after.size(), "entry", "entries") + " added (" +
                                             Numbers(change.after) + ")";
      break;
    case ChangeKind::kRemoved:
      text = change.before.size() == 1 ? "entry " + Numbers(change.before) + " removed: " + NameOf(change.before, 0)
                                        : Plural(change.before.size(), "entry", "entries") + " removed (" +
                                              Numbers(change.before) + ")";
      break;
    case ChangeKind::kReplaced: {
      const Record before = change.before.records[0], after = change.after.records[0];
      std::string fields;
      for (Field field : board::kFields)
        if (before.Text(field) != after.Text(field)) fields += (fields.empty() ? "" : ", ") + std::string(board::FieldName(field));
      text = "entry " + Numbers(change.after) + " changed: " + NameOf(change.after, 0) + " (" + fields + ")";
      break;
    }
    case ChangeKind::kReordered:
      text = Plural(change.after.size(), "entry", "entries") + " put in order";
      break;
    case ChangeKind::kMixed: {
      const std::vector<int> pairs = ReplacedBy(change);
      const size_t changed = static_cast<size_t>(std::count_if(pairs.begin(), pairs.end(), [](int p) { return p >= 0; }));
      text = std::to_string(change.after.size() - changed) + " added, " + std::to_string(changed) + " changed, " +
             std::to_string(change.before.size() - changed) + " removed";
      break;
    }
    case ChangeKind::kNothing:
      text = "nothing changed";
      break;
  }
  if (!change.note.empty()) text += "; " + change.note;
  if (!change.undoes.empty()) text += "; undoes " + change.undoes;
  return text;
}

// --- log --------------------------------------------------------------------

constexpr OptionRule kLogOptions[] = {{"--since", true}};

int RunLog(Invocation& call) {
  call.options.NoPlain();
  const std::string since = call.options.Value("--since").value_or("");
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2}(T\d{2}(:\d{2}(:\d{2})?)?Z?)?)");
  if (!since.empty() && !std::regex_match(since, kDate))
    throw Failure::Usage("--since: '" + since + "' is not a date (2026-11-01, or 2026-11-01T12:00:00Z)");
  // Times are written as 2026-11-01T12:34:56Z, which sort as texts.
  std::string from = since;
  if (!from.empty() && from.back() == 'Z') from.pop_back();
  const board::Journal journal(call.board);
  journal.ForEach(
      [&](const Change& change) {
        if (!from.empty() && change.time < from) return true;
        std::string who = ShownText(change.who);
        if (!change.from.empty()) who += " (from " + change.from + ")";
        std::fprintf(call.out, "%s  %s  %-6s  %s  %s\n", change.id.c_str(), change.time.c_str(), change.what.c_str(),
                     who.c_str(), Summary(change).c_str());
        return true;
      },
      [&](size_t line, const std::string& what) {
        std::fprintf(stderr, "zelto log: %s: line %zu: %s (passed over)\n", journal.path().c_str(), line, what.c_str());
      });
  return kDone;
}

// --- undo -------------------------------------------------------------------

[[noreturn]] void Refuse(const Change& change, const std::string& why) {
  throw Failure::Work("cannot undo " + change.id + " (" + change.what + "): " + why);
}

// The list's entries by their texts, to find journalled records in it.
class ListIndex {
 public:
  explicit ListIndex(const board::RecordList& list) {
    for (size_t i = 0; i < list.size(); ++i) at_[list.Packed(i)].push_back(i);
  }
  // Finds each record in the list, each at a different entry: at the entry
  // it was journalled at when it is still there, else the first one free.
  // Gives the entries, or the index in wanted of a record not found.
  struct Found {
    std::vector<int32_t> entries;
    std::optional<size_t> missing;
  };
  Found Find(const JournalEntries& wanted) const {
    Found found;
    std::unordered_set<size_t> taken;
    for (size_t w = 0; w < wanted.size(); ++w) {
      auto it = at_.find(wanted.records.Packed(w));
      std::optional<size_t> at;
      if (it != at_.end()) {
        const size_t hint = static_cast<size_t>(wanted.numbers[w] - 1);
        if (std::find(it->second.begin(), it->second.end(), hint) != it->second.end() && !taken.count(hint)) at = hint;
        for (size_t i : it->second)
          if (!at && !taken.count(i)) at = i;
      }
      if (!at) {
        found.missing = w;
        return found;
      }
      taken.insert(*at);
      found.entries.push_back(static_cast<int32_t>(*at + 1));
    }
    return found;
  }
  // The entry holding record i of entries, if any.
  std::optional<int32_t> Holding(const JournalEntries& entries, size_t i) const {
    auto it = at_.find(entries.records.Packed(i));
    if (it == at_.end()) return std::nullopt;
    return static_cast<int32_t>(it->second.front() + 1);
  }

 private:
  std::unordered_map<std::string_view, std::vector<size_t>> at_;  // views into the list, which outlives the index
};

int RunUndo(Invocation& call) {
  const std::string& id = call.options.OnlyPlain("the id of a change (see zelto log)");
  const board::Journal journal(call.board);
  std::optional<Change> undone;
  size_t matches = 0;
  // The undos of each change, in order: the last one decides whether the
  // change stands undone (an undo that was itself undone brings it back).
  std::unordered_map<std::string, std::vector<std::string>> undos;
  journal.ForEach(
      [&](const Change& change) {
        if (change.id == id) {
          ++matches;
          undone = change;
        }
        if (!change.undoes.empty()) undos[change.undoes].push_back(change.id);
        return true;
      },
      [](size_t, const std::string&) {});
  if (matches == 0) throw Failure::Work("no change " + id + " in " + journal.path().string());
  if (matches > 1) throw Failure::Work(id + " names " + std::to_string(matches) + " changes in the journal");
  const Change& change = *undone;
  const auto stands_undone = [&](const std::string& of) {
    auto it = undos.find(of);
    if (it == undos.end()) return std::optional<std::string>();
    for (const std::string& undo : it->second) {
      auto again = undos.find(undo);
      if (again == undos.end()) return std::optional<std::string>(undo);
    }
    return std::optional<std::string>();
  };
  if (auto by = stands_undone(change.id)) Refuse(change, "already undone by " + *by);

  EntryStore store(call.board, EntryStore::Access::kWrite);
  Change undo;
  undo.what = "undo";
  undo.undoes = change.id;
  bool journalled;
  {
    auto lock = store.TakeLock();
    const board::RecordList list = store.ReadAll();
    const int32_t count = static_cast<int32_t>(list.size());
    const ListIndex index(list);
    switch (KindOf(change)) {
      case ChangeKind::kAdded: {
        const auto found = index.Find(change.after);
        if (found.missing)
          Refuse(change, "the list no longer holds '" + NameOf(change.after, *found.missing) + "' as it was added");
        for (size_t i = 0; i < found.entries.size(); ++i)
          undo.before.Add(found.entries[i], list[static_cast<size_t>(found.entries[i] - 1)]);
        store.RemoveEntries(found.entries, count);
        break;
      }
      case ChangeKind::kRemoved: {
        for (size_t w = 0; w < change.before.size(); ++w)
          if (auto entry = index.Holding(change.before, w))
            Refuse(change, "entry " + std::to_string(*entry) + " already holds '" + NameOf(change.before, w) + "'");
        if (count + static_cast<int64_t>(change.before.size()) > board::kEntryCapacity)
          Refuse(change, "the list is full");
        for (size_t w = 0; w < change.before.size(); ++w)
          undo.after.Add(count + 1 + static_cast<int32_t>(w), change.before.records[w]);
        store.WriteRun(count + 1, undo.after.records);
        break;
      }
      case ChangeKind::kReplaced: {
        const auto found = index.Find(change.after);
        if (found.missing) Refuse(change, "the entry has been changed again or deleted since");
        const int32_t entry = found.entries[0];
        const Record restored = change.before.records[0];
        undo.before.Add(entry, list[static_cast<size_t>(entry - 1)]);
        undo.after.Add(entry, restored);
        store.Write(entry, restored);
        break;
      }
      case ChangeKind::kReordered: {
        bool same = list.size() == change.after.size();
        for (size_t i = 0; same && i < list.size(); ++i)
          same = list.Packed(i) == change.after.records.Packed(i);
        if (!same) Refuse(change, "the list has changed since");
        for (size_t i = 0; i < list.size(); ++i) {
          undo.before.Add(static_cast<int32_t>(i + 1), list[i]);
          undo.after.Add(static_cast<int32_t>(i + 1), change.before.records[i]);
        }
        store.WriteRun(1, undo.after.records);
        break;
      }
      case ChangeKind::kMixed: {
        // The records the change wrote come out, and those it took out or
        // wrote over go back at their numbers, the other entries keeping
        // their order around them.
        const auto found = index.Find(change.after);
        if (found.missing)
          Refuse(change, "the list no longer holds '" + NameOf(change.after, *found.missing) + "' as the change left it");
        const int64_t size = count - static_cast<int64_t>(found.entries.size()) + static_cast<int64_t>(change.before.size());
        if (size > board::kEntryCapacity) Refuse(change, "the list is full");
        std::vector<bool> out(list.size(), false);
        for (const int32_t entry : found.entries) {
          out[static_cast<size_t>(entry - 1)] = true;
          undo.before.Add(entry, list[static_cast<size_t>(entry - 1)]);
        }
        std::vector<size_t> back(change.before.size());
        for (size_t i = 0; i < back.size(); ++i) back[i] = i;
        std::stable_sort(back.begin(), back.end(),
                         [&](size_t a, size_t b) { return change.before.numbers[a] < change.before.numbers[b]; });
        board::RecordList result;
        size_t next_kept = 0, next_back = 0;
        while (next_kept < list.size() || next_back < back.size()) {
          while (next_kept < list.size() && out[next_kept]) ++next_kept;
          const auto entry = static_cast<int32_t>(result.size() + 1);
          if (next_back < back.size() &&
              (change.before.numbers[back[next_back]] <= entry || next_kept >= list.size())) {
            undo.after.Add(entry, change.before.records[back[next_back]]);
            result.push_back(change.before.records[back[next_back++]]);
          } else if (next_kept < list.size()) {
            result.push_back(list[next_kept++]);
          }
        }
        size_t first = 0;
        while (first < result.size() && first < list.size() && result.Packed(first) == list.Packed(first)) ++first;
        board::RecordList tail;
        for (size_t i = first; i < result.size(); ++i) tail.push_back(result[i]);
        store.WriteRun(static_cast<int32_t>(first + 1), tail);
        for (auto entry = static_cast<int32_t>(result.size() + 1); entry <= count; ++entry) store.Write(entry, Record());
        break;
      }
      case ChangeKind::kNothing:
        Refuse(change, "it changed nothing");
    }
    journalled = Journalled(call, "undo", store, undo);
  }
  std::fprintf(call.out, "undid %s: %s\n", change.id.c_str(), Summary(undo).c_str());
  return journalled ? kDone : kCouldNotWork;
}

}  // namespace

const Command kLogCommand = {
    "log", "the journal of changes to the list",
    "usage: zelto log [--since DATE]\n"
    "Prints the journal (zelto.log), one change a line: its id, time (UTC), what,\n"
    "who made it (with a door caller's address, when known), and what it did.\n"
    "  --since DATE        only changes from DATE on (2026-11-01, 2026-11-01T12:00Z)\n",
    kLogOptions, RunLog};

const Command kUndoCommand = {
    "undo", "reverse one change of the journal",
    "usage: zelto undo ID\n"
    "Reverses the change with that id (see zelto log), when the list still holds\n"
    "what it left: an added entry is removed, a deleted one comes back at the end,\n"
    "an edit is undone unless the entry has changed again, a sort is undone unless\n"
    "the list has changed since. The undo is journalled too.\n",
    {}, RunUndo};

}  // namespace zelto::sysop
