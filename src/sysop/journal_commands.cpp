#include "sysop/journal_commands.h"

#include <algorithm>
#include <regex>
#include <unordered_map>
#include <unordered_set>

#include "board/address.h"
#include "board/journal.h"
#include "board/store.h"
#include "sysop/change.h"
#include "sysop/fields.h"
#include "board/history.h"
#include "sysop/sync/adopt.h"
#include "sysop/sync/state.h"

namespace zelto::sysop {
namespace {

using board::Change;
using board::KnownWhat;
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

// What a change did, in words (kKinds says it for each kind).
std::string Summary(const Change& change);

// --- log --------------------------------------------------------------------

constexpr OptionRule kLogOptions[] = {{"--since", true}, {"--compact", true}};

// The date an option gives, checked, as the journal's times compare with
// it: they are written as 2026-11-01T12:34:56Z, which sort as texts, so a
// date's closing Z goes. Empty when the option is not given (or empty, for
// --since: no bound).
std::string JournalBound(const Invocation& call, const char* name) {
  const std::string date = call.options.Value(name).value_or("");
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2}(T\d{2}(:\d{2}(:\d{2})?)?Z?)?)");
  if (!date.empty() && !std::regex_match(date, kDate))
    throw Failure::Usage(std::string(name) + ": '" + date + "' is not a date (2026-11-01, or 2026-11-01T12:00:00Z)");
  return date.empty() || date.back() != 'Z' ? date : date.substr(0, date.size() - 1);
}

int RunLog(Invocation& call) {
  call.options.NoPlain();
  const std::string from = JournalBound(call, "--since");
  if (auto compact = call.options.Value("--compact")) {
    const std::string before = JournalBound(call, "--compact");
    if (before.empty()) throw Failure::Usage("--compact: '' is not a date (2026-11-01, or 2026-11-01T12:00:00Z)");
    EntryStore store(call.board, EntryStore::Access::kWrite);
    auto lock = store.TakeLock();
    const size_t dropped = board::Journal(call.board).Compact(before, kSysopName);
    std::fprintf(call.out, "%s from before %s dropped from the journal\n",
                 Plural(dropped, "change", "changes").c_str(), compact->c_str());
    return kDone;
  }
  {
    // A change a crash cut short is finished, and journalled, first.
    EntryStore store(call.board, EntryStore::Access::kRead);
    auto lock = store.TakeLock();
  }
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

// The change that reverses a sort journalled as an order: refused unless the
// list is still as the sort left it.
void UndoOrder(const Change& change, const board::RecordList& list, board::ListChange& write, Change& undo) {
  const size_t n = change.order.size();
  if (list.size() != n) Refuse(change, "the list has changed since");
  std::vector<int32_t> back(n, 0);  // for each old entry, where the sort put it
  for (size_t i = 0; i < n; ++i) {
    const int32_t old = change.order[i];
    if (old < 1 || static_cast<size_t>(old) > n || back[static_cast<size_t>(old - 1)] != 0)
      Refuse(change, "its order is not one of the whole list");
    back[static_cast<size_t>(old - 1)] = static_cast<int32_t>(i + 1);
    if (board::RecordHash(list.Packed(i)) != change.hashes[i]) Refuse(change, "the list has changed since");
  }
  for (size_t j = 0; j < n; ++j) {
    const size_t from = static_cast<size_t>(back[j] - 1);
    if (from != j) write.Put(static_cast<int32_t>(j + 1), list[from]);
    undo.order.push_back(back[j]);
    undo.hashes.push_back(board::RecordHash(list.Packed(from)));
  }
}

// --- each kind of change --------------------------------------------------

// What an undo works from: the change, the list as it stands (and its
// index), and what it fills in: the list change to write and its own
// journal line.
struct Undoing {
  const board::BoardDir& board;
  const Change& change;
  const board::RecordList& list;
  const ListIndex& index;
  EntryStore& store;
  board::ListChange& write;
  Change& undo;
  int32_t count() const { return static_cast<int32_t>(list.size()); }
};

std::string AddedSummary(const Change& change) {
  return change.after.size() == 1 ? "entry " + Numbers(change.after) + " added: " + NameOf(change.after, 0)
                                  : Plural(change.after.size(), "entry", "entries") + " added (" +
                                        Numbers(change.after) + ")";
}

// The entries it added come out again.
void UndoAdded(Undoing& u) {
  const auto found = u.index.Find(u.change.after);
  if (found.missing)
    Refuse(u.change, "the list no longer holds '" + NameOf(u.change.after, *found.missing) + "' as it was added");
  for (const int32_t entry : found.entries) u.undo.before.Add(entry, u.list[static_cast<size_t>(entry - 1)]);
  u.write = u.store.Removal(found.entries, u.count());
}

std::string RemovedSummary(const Change& change) {
  return change.before.size() == 1 ? "entry " + Numbers(change.before) + " removed: " + NameOf(change.before, 0)
                                   : Plural(change.before.size(), "entry", "entries") + " removed (" +
                                         Numbers(change.before) + ")";
}

// The entries it removed come back at the end.
void UndoRemoved(Undoing& u) {
  const JournalEntries& gone = u.change.before;
  for (size_t w = 0; w < gone.size(); ++w)
    if (auto entry = u.index.Holding(gone, w))
      Refuse(u.change, "entry " + std::to_string(*entry) + " already holds '" + NameOf(gone, w) + "'");
  if (u.count() + static_cast<int64_t>(gone.size()) > board::kEntryCapacity) Refuse(u.change, "the list is full");
  for (size_t w = 0; w < gone.size(); ++w) {
    const int32_t entry = u.count() + 1 + static_cast<int32_t>(w);
    u.undo.after.Add(entry, gone.records[w]);
    u.write.Put(entry, gone.records[w]);
  }
}

std::string ReplacedSummary(const Change& change) {
  const Record before = change.before.records[0], after = change.after.records[0];
  std::string fields;
  for (Field field : board::kFields)
    if (before.Text(field) != after.Text(field)) fields += (fields.empty() ? "" : ", ") + std::string(board::FieldName(field));
  return "entry " + Numbers(change.after) + " changed: " + NameOf(change.after, 0) + " (" + fields + ")";
}

// The entry gets its texts back, unless it has changed again.
void UndoReplaced(Undoing& u) {
  const auto found = u.index.Find(u.change.after);
  if (found.missing) Refuse(u.change, "the entry has been changed again or deleted since");
  const int32_t entry = found.entries[0];
  const Record restored = u.change.before.records[0];
  u.undo.before.Add(entry, u.list[static_cast<size_t>(entry - 1)]);
  u.undo.after.Add(entry, restored);
  u.write.Put(entry, restored);
}

std::string ReorderedSummary(const Change& change) {
  return Plural(change.order.empty() ? change.after.size() : change.order.size(), "entry", "entries") +
         " put in order";
}

// An older journal's sort, the whole list before and after: back to the
// list before, journalled as an order of its own when it is one.
void UndoWholeListSort(Undoing& u) {
  const Change& change = u.change;
  if (change.before.size() != change.after.size()) Refuse(change, "its records do not fit a change of order");
  bool same = u.list.size() == change.after.size();
  for (size_t i = 0; same && i < u.list.size(); ++i) same = u.list.Packed(i) == change.after.records.Packed(i);
  if (!same) Refuse(change, "the list has changed since");
  for (size_t i = 0; i < u.list.size(); ++i)
    if (u.list.Packed(i) != change.before.records.Packed(i))
      u.write.Put(static_cast<int32_t>(i + 1), change.before.records[i]);
  const auto found = u.index.Find(change.before);
  for (size_t i = 0; i < u.list.size(); ++i) {
    if (found.missing) {
      u.undo.before.Add(static_cast<int32_t>(i + 1), u.list[i]);
      u.undo.after.Add(static_cast<int32_t>(i + 1), change.before.records[i]);
    } else {
      u.undo.order.push_back(found.entries[i]);
      u.undo.hashes.push_back(board::RecordHash(change.before.records.Packed(i)));
    }
  }
}

// A sort is undone unless the list has changed since.
void UndoReordered(Undoing& u) {
  if (u.change.order.empty()) return UndoWholeListSort(u);
  UndoOrder(u.change, u.list, u.write, u.undo);
}

std::string MixedSummary(const Change& change) {
  const std::vector<int> pairs = ReplacedBy(change);
  const size_t changed = static_cast<size_t>(std::count_if(pairs.begin(), pairs.end(), [](int p) { return p >= 0; }));
  return std::to_string(change.after.size() - changed) + " added, " + std::to_string(changed) + " changed, " +
         std::to_string(change.before.size() - changed) + " removed";
}

// A sync's: the records it wrote come out, and those it took out or wrote
// over go back at their numbers, the other entries keeping their order
// around them.
void UndoMixed(Undoing& u) {
  const Change& change = u.change;
  const auto found = u.index.Find(change.after);
  if (found.missing)
    Refuse(change, "the list no longer holds '" + NameOf(change.after, *found.missing) + "' as the change left it");
  const int64_t size = u.count() - static_cast<int64_t>(found.entries.size()) + static_cast<int64_t>(change.before.size());
  if (size > board::kEntryCapacity) Refuse(change, "the list is full");
  std::vector<bool> out(u.list.size(), false);
  for (const int32_t entry : found.entries) {
    out[static_cast<size_t>(entry - 1)] = true;
    u.undo.before.Add(entry, u.list[static_cast<size_t>(entry - 1)]);
  }
  std::vector<size_t> back(change.before.size());
  for (size_t i = 0; i < back.size(); ++i) back[i] = i;
  std::stable_sort(back.begin(), back.end(),
                   [&](size_t a, size_t b) { return change.before.numbers[a] < change.before.numbers[b]; });
  board::RecordList result;
  size_t next_kept = 0, next_back = 0;
  while (next_kept < u.list.size() || next_back < back.size()) {
    while (next_kept < u.list.size() && out[next_kept]) ++next_kept;
    const auto entry = static_cast<int32_t>(result.size() + 1);
    const bool kept_left = next_kept < u.list.size();
    if (next_back < back.size() && (change.before.numbers[back[next_back]] <= entry || !kept_left)) {
      u.undo.after.Add(entry, change.before.records[back[next_back]]);
      result.push_back(change.before.records[back[next_back++]]);
    } else if (kept_left) {
      result.push_back(u.list[next_kept++]);
    }
  }
  // Only the slots whose record changes are written.
  for (size_t i = 0; i < result.size(); ++i)
    if (i >= u.list.size() || result.Packed(i) != u.list.Packed(i)) u.write.Put(static_cast<int32_t>(i + 1), result[i]);
  for (auto entry = static_cast<int32_t>(result.size() + 1); entry <= u.count(); ++entry) u.write.Blank(entry);
}

std::string NothingSummary(const Change& change) {
  return !change.recovers.empty() ? "recovered " + change.recovers + ", cut short by a crash"
         : change.what == "compact" || change.what == "connect" ? std::string()
                                                                : "nothing changed";
}

void UndoNothing(Undoing& u) { Refuse(u.change, "it changed nothing"); }

std::string HandedOverSummary(const Change& change) {
  return change.after.empty() ? Plural(change.before.size(), "entry", "entries") + " handed back (" +
                                    Numbers(change.before) + ")"
                              : Plural(change.after.size(), "entry", "entries") + " handed over (" +
                                    Numbers(change.after) + ")";
}

// A sync --adopt's: the entries the source still owns are this board's own
// again; its undo's: those of them still this board's own go back over.
// Only zelto.sync changes, written before the undo's line.
void UndoHandedOver(Undoing& u) {
  const std::string_view prefix = "source ";
  if (u.change.note.rfind(prefix, 0) != 0) Refuse(u.change, "it names no source");
  const std::string url = u.change.note.substr(prefix.size());
  sync::SyncState state;
  sync::ResolvePending(u.board, u.list);
  state = sync::LoadState(u.board);
  if (state.Find(url) == nullptr) Refuse(u.change, "the source is followed no more");
  if (!u.change.after.empty()) {
    const JournalEntries& over = u.change.after;
    for (const size_t i : sync::HandBack(state, over.records, url)) u.undo.before.Add(over.numbers[i], over.records[i]);
    if (u.undo.before.empty()) Refuse(u.change, "the source owns none of its entries any more");
  } else {
    std::unordered_set<std::string> named;
    for (size_t i = 0; i < u.change.before.size(); ++i)
      if (auto key = board::AddressKey(u.change.before.records.Text(i, Field::kNumber))) named.insert(*key);
    std::vector<size_t> entries;
    for (const size_t i : sync::Adoptable(state, u.list, url))
      if (auto key = board::AddressKey(u.list.Text(i, Field::kNumber)); key && named.count(*key)) entries.push_back(i);
    if (entries.empty()) Refuse(u.change, "none of its entries is this board's own any more");
    sync::HandOver(state, u.list, entries, url);
    for (const size_t i : entries) u.undo.after.Add(static_cast<int32_t>(i + 1), u.list[i]);
  }
  u.undo.what = "adopt";
  u.undo.note = u.change.note;
  sync::SaveState(u.board, state);
}

// For each kind of change (board::KindOf): how zelto log words it and how
// zelto undo reverses it. How ownership and an entry's history follow each
// kind is the board's (board/history.cpp's kKindsFollowed). A new kind is
// a row here and one there.
struct KindCommands {
  ChangeKind kind;
  std::string (*summary)(const Change&);
  void (*undo)(Undoing&);  // fills write and undo, or refuses
};
constexpr KindCommands kKinds[] = {
    {ChangeKind::kAdded, AddedSummary, UndoAdded},
    {ChangeKind::kRemoved, RemovedSummary, UndoRemoved},
    {ChangeKind::kReplaced, ReplacedSummary, UndoReplaced},
    {ChangeKind::kReordered, ReorderedSummary, UndoReordered},
    {ChangeKind::kMixed, MixedSummary, UndoMixed},
    {ChangeKind::kNothing, NothingSummary, UndoNothing},
    {ChangeKind::kHandedOver, HandedOverSummary, UndoHandedOver},
};
static_assert(std::size(kKinds) == board::kChangeKinds, "a row for every kind of change");

const KindCommands& CommandsOf(ChangeKind kind) {
  for (const KindCommands& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[std::size(kKinds) - 1];
}

std::string Summary(const Change& change) {
  if (!KnownWhat(change.what)) return "a kind of change this zelto does not know";
  std::string text = CommandsOf(KindOf(change)).summary(change);
  if (!change.note.empty()) text += (text.empty() ? "" : "; ") + change.note;
  if (!change.undoes.empty()) text += "; undoes " + change.undoes;
  return text;
}

// --- undo -------------------------------------------------------------------

// The journal's change with that id, read under the lock (so two undos of
// one change cannot both pass): refused when it is not there, is there more
// than once, or stands undone already.
Change ChangeToUndo(const board::Journal& journal, const std::string& id) {
  std::optional<Change> undone;
  size_t matches = 0;
  std::string dropped_by;  // the time of the compact that dropped it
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
        if (change.what == "compact" && std::find(change.dropped.begin(), change.dropped.end(), id) != change.dropped.end())
          dropped_by = change.time;
        return true;
      },
      [](size_t, const std::string&) {});
  if (matches == 0 && !dropped_by.empty())
    throw Failure::Work("cannot undo " + id + ": too old (dropped from the journal by zelto log --compact at " +
                        dropped_by + ")");
  if (matches == 0) throw Failure::Work("no change " + id + " in " + journal.path().string());
  if (matches > 1) throw Failure::Work(id + " names " + std::to_string(matches) + " changes in the journal");
  if (auto it = undos.find(id); it != undos.end())
    for (const std::string& by : it->second)
      if (!undos.count(by)) Refuse(*undone, "already undone by " + by);
  if (!KnownWhat(undone->what)) Refuse(*undone, "it is a kind of change this zelto does not know");
  return *undone;
}

int RunUndo(Invocation& call) {
  const std::string& id = call.options.OnlyPlain("the id of a change (see zelto log)");
  const board::Journal journal(call.board);
  EntryStore store(call.board, EntryStore::Access::kWrite);
  Change undo;
  undo.what = "undo";
  bool journalled;
  std::string done;
  {
    auto lock = store.TakeLock();
    const Change change = ChangeToUndo(journal, id);
    undo.undoes = change.id;
    const board::RecordList list = store.ReadAll();
    const ListIndex index(list);
    board::ListChange write;
    Undoing undoing{call.board, change, list, index, store, write, undo};
    CommandsOf(KindOf(change)).undo(undoing);
    journalled = Commit("undo", store, write, undo);
    done = change.id;
  }
  // The undo's own id is what takes it back in turn.
  std::fprintf(call.out, "undid %s: %s\n", done.c_str(), Summary(undo).c_str());
  if (journalled && !undo.id.empty())
    std::fprintf(call.out, "journal %s (zelto undo %s takes this undo back)\n", undo.id.c_str(), undo.id.c_str());
  return journalled ? kDone : kCouldNotWork;
}

}  // namespace

const Command kLogCommand = {
    "log", "the journal of changes to the list",
    "usage: zelto log [--since DATE] [--compact DATE]\n"
    "Prints the journal (zelto.log), one change a line: its id, time (UTC), what,\n"
    "who made it (with a door caller's address, when known), and what it did.\n"
    "  --since DATE        only changes from DATE on (2026-11-01, 2026-11-01T12:00Z)\n"
    "  --compact DATE      drop the changes from before DATE from the journal,\n"
    "                      leaving one line that names them; they can no longer\n"
    "                      be undone, and entries added by them are nobody's\n"
    "                      (zelto show no longer knows who added them, and\n"
    "                      their callers can no longer edit them in the door)\n",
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
