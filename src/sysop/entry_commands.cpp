#include "sysop/entry_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

#include "board/address.h"
#include "board/ascii.h"
#include "board/check_results.h"
#include "sysop/check/report.h"
#include "board/journal.h"
#include "board/store.h"
#include "sysop/change.h"
#include "sysop/fields.h"
#include "sysop/reports.h"
#include "board/history.h"
#include "board/owners.h"
#include "board/reports.h"
#include "board/address.h"
#include "board/board_key.h"
#include "sysop/sync/reconcile.h"
#include "sysop/transfer_commands.h"

namespace zelto::sysop {
namespace {

using board::EntryStore;
using board::Field;
using board::History;
using board::HistoryStep;
using board::Record;
using Json = nlohmann::ordered_json;

void Print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

Json EntryJson(int32_t entry, const Record& record) {
  Json json;
  json["entry"] = entry;
  for (Field field : board::kFields) json[std::string(board::FieldName(field))] = ShownText(record.Text(field));
  return json;
}

// What zelto check last found at the entry's address; null when it was
// never checked (or is no address).
const board::CheckResult* CheckOf(const board::CheckResults& results, std::string_view number) {
  const auto key = board::AddressKey(number);
  return key ? results.Find(*key) : nullptr;
}

Json TimeJson(const std::optional<int64_t>& when) { return when ? Json(board::FormatUtc(*when)) : Json(nullptr); }

// The check's times in an entry's JSON: "last_answered" and "last_tried",
// null when never.
void AddCheckJson(Json& json, const board::CheckResult* result) {
  json["last_answered"] = result ? TimeJson(result->last_answered) : Json(nullptr);
  json["last_tried"] = result ? Json(board::FormatUtc(result->last_tried)) : Json(nullptr);
  if (result && !result->tries.empty()) {
    json["checks_answered"] = board::AnsweredTries(*result);
    json["checks_kept"] = result->tries.size();
  }
}

// The check's results for showing; a damaged file is told once and shows
// none.
board::CheckResults ShownCheckResults(const board::BoardDir& board) {
  board::LoadedCheckResults loaded = board::LoadCheckResults(board);
  if (!loaded.note.empty()) std::fprintf(stderr, "zelto: %s (see zelto check)\n", loaded.note.c_str());
  return std::move(loaded.results);
}

// Where entries come from: the sync's claims and the origins.
struct Provenance {
  sysop::sync::SyncState state;
  sysop::sync::Origins origins;
  std::string self;  // this board's public key, "" without one
};

Provenance ProvenanceOf(const board::BoardDir& board) {
  Provenance provenance;
  try {
    provenance.state = sysop::sync::LoadState(board);
    provenance.origins = sysop::sync::LoadOrigins(board);
    if (const auto key = board::BoardPublicKey(board)) provenance.self = key->Line();
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "zelto: %s (where entries come from is not shown)\n", error.what());
  }
  return provenance;
}

sysop::sync::EntrySource SourceOfEntry(const Provenance& provenance, const Record& record) {
  const auto key = board::AddressKey(record.Text(Field::kNumber));
  if (!key) return {};
  return sysop::sync::SourceOf(provenance.state, provenance.origins, *key, record);
}

// "source": the URL of the source whose copy it is, or null for this
// board's own; "origin": that copy's origin, or this board's key.
void AddSourceJson(Json& json, const Provenance& provenance, const Record& record) {
  const auto where = SourceOfEntry(provenance, record);
  json["source"] = where.source.empty() ? Json(nullptr) : Json(where.source);
  const std::string origin = where.source.empty() ? provenance.self : where.origin;
  json["origin"] = origin.empty() ? Json(nullptr) : Json(origin);
  if (!where.changed_from.empty()) json["changed_from"] = where.changed_from;
}

// --- list -------------------------------------------------------------------

constexpr OptionRule kListOptions[] = {{"--json", false}};

int RunList(Invocation& call) {
  call.options.NoPlain();
  EntryStore store(call.board, EntryStore::Access::kRead);
  board::RecordList list;
  {
    auto lock = store.TakeLock();
    list = store.ReadAll();
  }
  const board::CheckResults checks = ShownCheckResults(call.board);
  if (call.options.Has("--json")) {
    const Provenance provenance = ProvenanceOf(call.board);
    Print(call.out, "[");
    for (size_t i = 0; i < list.size(); ++i) {
      Print(call.out, i == 0 ? "\n  " : ",\n  ");
      Json json = EntryJson(static_cast<int32_t>(i + 1), list[i]);
      AddCheckJson(json, CheckOf(checks, list.Text(i, Field::kNumber)));
      AddSourceJson(json, provenance, list[i]);
      Print(call.out, json.dump());
    }
    Print(call.out, list.empty() ? "]\n" : "\n]\n");
    return kDone;
  }
  // Columns as wide as their longest text, in characters (one a byte).
  constexpr Field kColumns[] = {Field::kName, Field::kSysop, Field::kNumber};
  size_t widths[3] = {};
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t c = 0; c < 3; ++c) widths[c] = std::max(widths[c], list.Text(i, kColumns[c]).size());
  // The check's column follows the Number when the board has been checked.
  const bool checked = !checks.all().empty();
  const int number_width = static_cast<int>(std::to_string(list.size()).size());
  std::string line;
  for (size_t i = 0; i < list.size(); ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%*zu", number_width, i + 1);
    line = number;
    for (size_t c = 0; c < 3; ++c) {
      const std::string_view text = list.Text(i, kColumns[c]);
      line += "  ";
      line += ShownText(text);
      if (c < 2 || checked) line.append(widths[c] - text.size(), ' ');
    }
    if (checked) {
      const board::CheckResult* check = CheckOf(checks, list.Text(i, Field::kNumber));
      if (check) line += "  " + board::Standing(*check);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    Print(call.out, line);
  }
  return kDone;
}

// --- show -------------------------------------------------------------------

constexpr OptionRule kShowOptions[] = {{"--json", false}};

int RunShow(Invocation& call) {
  const int32_t entry = EntryNumber(call.options.OnlyPlain("an entry number"));
  EntryStore store(call.board, EntryStore::Access::kRead);
  Record record;
  int32_t copies = 0;  // entries with its texts
  {
    auto lock = store.TakeLock();
    CheckEntry(entry, store.Count());
    record = store.Read(entry);
    store.ForEach([&](int32_t, const Record& other) { copies += board::SameTexts(other, record) ? 1 : 0; });
  }
  const board::Journal journal(call.board);
  const History history = HistoryOf(journal, record);
  const auto owner = board::OwnerOf(history, board::CopiesOf(journal, record), copies);
  const board::CheckResults checks = ShownCheckResults(call.board);
  const board::CheckResult* check = CheckOf(checks, record.Text(Field::kNumber));
  std::vector<board::Report> reports;
  {
    const board::LoadedReports loaded = board::LoadReports(call.board);
    if (!loaded.note.empty()) std::fprintf(stderr, "zelto show: %s\n", loaded.note.c_str());
    for (const board::Report& report : loaded.reports.all)
      if (board::ReportIsAbout(report, record)) reports.push_back(report);
  }
  if (call.options.Has("--json")) {
    Json json = EntryJson(entry, record);
    AddCheckJson(json, check);
    if (check) {
      json["outcome"] = check->outcome;
      json["failures"] = check->failures;
      json["failing_since"] = check->failures > 0 ? TimeJson(check->failing_since) : Json(nullptr);
      json["banner"] = check->banner;
      Json tries = Json::array();
      for (const board::CheckTry& one : check->tries)
        tries.push_back({{"time", board::FormatUtc(one.when)}, {"answered", one.answered()}});
      json["tries"] = std::move(tries);
    }
    auto stamp = [](const HistoryStep& step) {
      Json json{{"time", step.time}, {"who", ShownText(step.who)}};
      if (!step.from.empty()) json["from"] = step.from;
      return json;
    };
    if (history.added) json["added"] = stamp(*history.added);
    if (history.changed) json["changed"] = stamp(*history.changed);
    json["owner"] = owner ? Json(ShownText(*owner)) : Json(nullptr);
    Json reported = Json::array();
    for (const board::Report& report : reports)
      reported.push_back({{"id", report.id}, {"time", board::FormatUtc(report.time)},
                          {"kind", board::ReportKindName(report.kind)}, {"text", report.text},
                          {"who", report.who}, {"open", report.open()}});
    json["reports"] = std::move(reported);
    AddSourceJson(json, ProvenanceOf(call.board), record);
    Print(call.out, json.dump(2) + "\n");
    return kDone;
  }
  std::string text = "entry     " + std::to_string(entry) + "\n";
  for (Field field : board::kFields) {
    std::string label(board::FieldName(field));
    label.resize(10, ' ');
    const std::string shown = ShownText(record.Text(field));
    text += (shown.empty() ? std::string(board::FieldName(field)) : label + shown) + "\n";
  }
  auto step = [&](const char* label, const HistoryStep& s) {
    text += label + s.time + " by " + ShownText(s.who) + (s.from.empty() ? "" : " from " + s.from) + " (" + s.what + ")\n";
  };
  if (history.added) step("added     ", *history.added);
  if (history.changed) step("changed   ", *history.changed);
  if (!history.added && !history.changed) text += "added     (not in the journal)\n";
  // Whose it is in the door, where a board lets callers keep their own.
  if (owner) text += "owner     " + ShownText(*owner) + "\n";
  else text += "owner     nobody\n";
  // Which list it belongs to, apart from whose it is in the door.
  const Provenance provenance = ProvenanceOf(call.board);
  const auto where = SourceOfEntry(provenance, record);
  if (!where.source.empty()) {
    text += "source    " + PrintableName(where.source) + "\n";
    if (where.origin != where.source) text += "origin    " + PrintableName(where.origin) + "\n";
  } else if (!where.changed_from.empty()) {
    text += "source    this board (changed here from " + PrintableName(where.changed_from) + ")\n";
  } else {
    text += "source    this board" + (provenance.self.empty() ? std::string() : " (" + provenance.self + ")") + "\n";
  }
  if (check) {
    text += "checked   " + board::FormatUtc(check->last_tried) + ": " + check->outcome;
    if (check->failures > 0) {
      text += " (" + std::to_string(check->failures) + " in a row";
      if (check->failing_since) text += ", failing since " + board::FormatUtc(*check->failing_since).substr(0, 10);
      text += ")";
    }
    text += "\nanswered  " + (check->last_answered ? board::FormatUtc(*check->last_answered) : std::string("never")) + "\n";
    if (!check->banner.empty()) text += "said      " + check->banner + "\n";
    text += "history   " + HistoryText(*check, Utf8Locale()) + "\n";
  }
  for (const board::Report& report : reports) {
    if (!report.open()) continue;
    text += "reported  " + board::FormatUtc(report.time) + " by " + report.who + ": " +
            std::string(board::ReportKindWords(report.kind)) + (report.text.empty() ? "" : ", " + report.text) +
            " (report " + report.id + ")\n";
  }
  Print(call.out, text);
  return kDone;
}

// --- add --------------------------------------------------------------------

int RunAdd(Invocation& call) {
  call.options.NoPlain();
  Record record;
  board::TextCounts counts;
  SetFieldsFromOptions(call.options, record, counts);
  if (record.IsBlank()) throw Failure::Usage("--name: an entry needs a name");
  EntryStore store(call.board, EntryStore::Access::kWrite);
  int32_t entry;
  bool journalled;
  {
    auto lock = store.TakeLock();
    const int32_t count = store.Count();
    if (count >= board::kEntryCapacity)
      throw Failure::Work("the list is full (" + std::to_string(board::kEntryCapacity) + " entries)");
    entry = count + 1;
    board::ListChange write;
    write.Put(entry, record);
    board::Change change;
    change.what = "add";
    change.after.Add(entry, record);
    journalled = Commit("add", store, write, change);
  }
  WarnAboutCounts("add", counts);
  std::fprintf(call.out, "%d\n", entry);
  return journalled ? kDone : kCouldNotWork;
}

// --- edit -------------------------------------------------------------------

constexpr auto kEditOptions = [] {
  std::array<OptionRule, std::size(kFieldOptions) + 1> options{};
  std::copy(std::begin(kFieldOptions), std::end(kFieldOptions), options.begin());
  options.back() = {"--expect-name", true};
  return options;
}();

int RunEdit(Invocation& call) {
  const int32_t entry = EntryNumber(call.options.OnlyPlain("an entry number"));
  board::TextCounts counts;
  Record probe;
  if (SetFieldsFromOptions(call.options, probe, counts) == 0)
    throw Failure::Usage("needs a field to change (--name, --sysop, ... --comment2)");
  EntryStore store(call.board, EntryStore::Access::kWrite);
  bool journalled = true;
  bool changed = false;
  {
    auto lock = store.TakeLock();
    CheckEntry(entry, store.Count());
    const Record before = store.Read(entry);
    CheckExpectedName(call.options, entry, before);
    Record after = before.Whole();
    board::TextCounts ignored;
    SetFieldsFromOptions(call.options, after, ignored);
    if (after.IsBlank()) throw Failure::Usage("--name: an entry needs a name");
    changed = !board::SameTexts(before, after);
    if (changed) {
      board::ListChange write;
      write.Put(entry, after);
      board::Change change;
      change.what = "edit";
      change.before.Add(entry, before);
      change.after.Add(entry, after);
      journalled = Commit("edit", store, write, change);
    }
  }
  WarnAboutCounts("edit", counts);
  std::fprintf(call.out, changed ? "entry %d changed\n" : "entry %d already so: nothing changed\n", entry);
  return journalled ? kDone : kCouldNotWork;
}

// --- delete -----------------------------------------------------------------

constexpr OptionRule kDeleteOptions[] = {{"--expect-name", true}};

int RunDelete(Invocation& call) {
  const int32_t entry = EntryNumber(call.options.OnlyPlain("an entry number"));
  EntryStore store(call.board, EntryStore::Access::kWrite);
  bool journalled;
  Record deleted;
  size_t closed = 0;
  {
    auto lock = store.TakeLock();
    const int32_t count = store.Count();
    CheckEntry(entry, count);
    deleted = store.Read(entry);
    CheckExpectedName(call.options, entry, deleted);
    board::Change change;
    change.what = "delete";
    change.before.Add(entry, deleted);
    journalled = Commit("delete", store, store.Removal({entry}, count), change);
    closed = CloseReportsOfRemoved(call.board, store, {deleted}, "deleted");
  }
  std::fprintf(call.out, "entry %d deleted: %s\n", entry, ShownText(deleted.Text(Field::kName)).c_str());
  if (closed > 0) std::fprintf(call.out, "%zu report%s of it closed\n", closed, closed == 1 ? "" : "s");
  return journalled ? kDone : kCouldNotWork;
}

// --- sort -------------------------------------------------------------------

constexpr OptionRule kSortOptions[] = {{"--by", true}, {"--reverse", false}};

// Without regard to case; ties keep their order.
bool LessWithoutCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(board::AsciiLower(x)) < static_cast<unsigned char>(board::AsciiLower(y));
  });
}

int RunSort(Invocation& call) {
  call.options.NoPlain();
  const std::string by = call.options.Value("--by").value_or("name");
  if (by != "name" && by != "sysop" && by != "number")
    throw Failure::Usage("--by: '" + by + "' is not name, sysop or number");
  const Field key = *board::FieldNamed(by);
  const bool reverse = call.options.Has("--reverse");
  EntryStore store(call.board, EntryStore::Access::kWrite);
  bool journalled = true;
  bool moved = false;
  size_t count = 0;
  {
    auto lock = store.TakeLock();
    const board::RecordList list = store.ReadAll();
    count = list.size();
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return reverse ? LessWithoutCase(list.Text(b, key), list.Text(a, key))
                     : LessWithoutCase(list.Text(a, key), list.Text(b, key));
    });
    moved = !std::is_sorted(order.begin(), order.end());
    if (moved) {
      board::Change change;
      change.what = "sort";
      change.note = "by " + by + (reverse ? ", reversed" : "");
      // The journal holds the new order and a hash of each record, not
      // the list twice.
      board::ListChange write;
      for (size_t i = 0; i < list.size(); ++i) {
        if (order[i] != i) write.Put(static_cast<int32_t>(i + 1), list[order[i]]);
        change.order.push_back(static_cast<int32_t>(order[i] + 1));
        change.hashes.push_back(board::RecordHash(list.Packed(order[i])));
      }
      journalled = Commit("sort", store, write, change);
    }
  }
  std::fprintf(call.out, "%zu %s %s by %s\n", count, count == 1 ? "entry" : "entries",
               moved ? "sorted" : "already in order", by.c_str());
  return journalled ? kDone : kCouldNotWork;
}

}  // namespace

const Command kListCommand = {
    "list", "one line per entry: number, name, sysop, address",
    "usage: zelto list [--json]\n"
    "Lists the entries, one line each: number, name, sysop and number (address).\n"
    "  --json              a JSON array of objects: entry and the eight fields\n",
    kListOptions, RunList};

const Command kShowCommand = {
    "show", "one entry in full, and who added it when",
    "usage: zelto show N [--json]\n"
    "Shows entry N: its eight fields, and from the journal who added it and when\n"
    "(and from where, for a door caller whose address is known), who changed it\n"
    "last, and whose it is (the caller who may edit and delete it in the door when\n"
    "zelto.ini sets Own_Entries = 1); once zelto check has run, what it found and\n"
    "how the address answered over its last checks (a strip of the last 30:\n"
    "answered, failed, not tried).\n"
    "  --json              the same as a JSON object, with each try kept\n",
    kShowOptions, RunShow};

const Command kAddCommand = {
    "add", "add one entry at the end of the list",
    "usage: zelto add --name TEXT [--sysop TEXT] [--number TEXT] [--disk TEXT]\n"
    "                 [--nodes TEXT] [--speed TEXT] [--comment1 TEXT] [--comment2 TEXT]\n"
    "Adds one entry behind the others, as the door's add form does, and prints\n"
    "its number. Texts are UTF-8, stored as CP437 (79 characters at most).\n"
    "  --name TEXT         the board's name (needed)\n"
    "  --sysop TEXT        its sysop\n"
    "  --number TEXT       how to reach it: host, host:port, telnet://, ssh://,\n"
    "                      rlogin:// or a phone number\n"
    "  --disk TEXT, --nodes TEXT, --speed TEXT, --comment1 TEXT, --comment2 TEXT\n",
    kFieldOptions, RunAdd};

const Command kEditCommand = {
    "edit", "change fields of one entry",
    "usage: zelto edit N [--name TEXT] [--sysop TEXT] ... [--comment2 TEXT]\n"
    "                  [--expect-name TEXT]\n"
    "Changes the given fields of entry N in place (the field options of add).\n"
    "  --expect-name TEXT  change nothing unless entry N is still named TEXT\n",
    kEditOptions, RunEdit};

const Command kDeleteCommand = {
    "delete", "remove one entry (later ones move up)",
    "usage: zelto delete N [--expect-name TEXT]\n"
    "Removes entry N as the door does: the later entries move up one place.\n"
    "  --expect-name TEXT  delete nothing unless entry N is still named TEXT\n",
    kDeleteOptions, RunDelete};

const Command kSortCommand = {
    "sort", "put the list in order",
    "usage: zelto sort [--by name|sysop|number] [--reverse]\n"
    "Puts the entries in order, without regard to case; equal ones keep theirs.\n"
    "  --by FIELD          name (the default), sysop or number\n"
    "  --reverse           the other way round\n",
    kSortOptions, RunSort};

}  // namespace zelto::sysop
