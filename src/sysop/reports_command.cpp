// zelto reports: what callers said is wrong with entries, and closing it.
#include <nlohmann/json.hpp>

#include <ctime>
#include <string>
#include <vector>

#include "board/address.h"
#include "board/check_results.h"
#include "board/reports.h"
#include "board/store.h"
#include "sysop/entry_commands.h"
#include "sysop/fields.h"
#include "sysop/reports.h"

namespace zelto::sysop {
namespace {

using Json = nlohmann::ordered_json;

constexpr OptionRule kReportsOptions[] = {{"--json", false}, {"--all", false}, {"--close", true}, {"--note", true}};

void Print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// The entry a report is about in the list as it is now: its number (0 when
// it is no longer listed), name and Number.
struct EntryNow {
  int32_t entry = 0;
  std::string name, number;
};
EntryNow EntryOf(const board::Report& report, board::EntryStore& store) {
  EntryNow found;
  store.ForEach([&](int32_t entry, const board::Record& record) {
    if (found.entry != 0 || !board::ReportIsAbout(report, record)) return;
    found.entry = entry;
    found.name = board::FieldToUtf8(record.Text(board::Field::kName));
    found.number = board::FieldToUtf8(record.Text(board::Field::kNumber));
  });
  return found;
}

// When the board of a report that says it is gone answered a check after it
// was made: the check's last answer, else nothing.
std::optional<int64_t> AnsweredSince(const board::Report& report, const board::CheckResults& checks) {
  if (report.kind != board::ReportKind::kGone) return std::nullopt;
  const auto key = board::AddressKey(report.number);
  if (!key) return std::nullopt;
  const board::CheckResult* result = checks.Find(*key);
  if (result == nullptr || !result->last_answered || *result->last_answered <= report.time) return std::nullopt;
  return result->last_answered;
}

int CloseOne(Invocation& call, const std::string& id) {
  board::EntryStore store(call.board, board::EntryStore::Access::kWrite);
  auto lock = store.TakeLock();
  board::LoadedReports loaded = board::LoadReports(call.board);
  if (!loaded.note.empty()) throw Failure::Work(loaded.note);
  for (board::Report& report : loaded.reports.all) {
    if (report.id != id) continue;
    if (!report.open()) throw Failure::Work("report " + id + ": closed already");
    report.closed = std::time(nullptr);
    board::TextCounts counts;
    report.note = board::FieldToUtf8(board::FieldFromUtf8(call.options.Value("--note").value_or(""), counts).view());
    std::string error;
    if (!board::SaveReports(call.board, loaded.reports, error)) throw Failure::Work(error);
    std::fprintf(call.out, "closed report %s\n", id.c_str());
    return kDone;
  }
  throw Failure::Work("report " + id + ": no such report");
}

int RunReports(Invocation& call) {
  call.options.NoPlain();
  if (const auto id = call.options.Value("--close")) return CloseOne(call, *id);
  if (call.options.Has("--note")) throw Failure::Usage("--note goes with --close ID");
  const bool all = call.options.Has("--all");
  board::LoadedReports loaded = board::LoadReports(call.board);
  if (!loaded.note.empty()) throw Failure::Work(loaded.note);
  const board::CheckResults checks = board::LoadCheckResults(call.board).results;
  board::EntryStore store(call.board, board::EntryStore::Access::kRead);
  auto lock = store.TakeLock();
  Json list = Json::array();
  std::string text;
  size_t shown = 0;
  for (const board::Report& report : loaded.reports.all) {
    if (!all && !report.open()) continue;
    ++shown;
    const EntryNow now = EntryOf(report, store);
    const int32_t entry = now.entry;
    const auto answered = AnsweredSince(report, checks);
    if (call.options.Has("--json")) {
      Json item{{"id", report.id},
                {"time", board::FormatUtc(report.time)},
                {"kind", board::ReportKindName(report.kind)},
                {"entry", entry > 0 ? Json(entry) : Json(nullptr)},
                {"name", report.name},
                {"number", report.number},
                {"text", report.text},
                {"who", report.who},
                {"from", report.from},
                {"open", report.open()}};
      if (answered) item["answered_since"] = board::FormatUtc(*answered);
      if (report.closed) {
        item["closed"] = board::FormatUtc(*report.closed);
        item["note"] = report.note;
      }
      list.push_back(std::move(item));
      continue;
    }
    text += report.id + "  " + board::FormatUtc(report.time) + "  " +
            std::string(board::ReportKindWords(report.kind)) + "\n";
    // The entry as it stands now, and as it was reported when it has changed since.
    const std::string reported = report.name + " (" + report.number + ")";
    if (entry > 0) {
      const std::string listed = now.name + " (" + now.number + ")";
      text += "  entry " + std::to_string(entry) + ": " + listed +
              (listed == reported ? "" : ", reported as " + reported) + "\n";
    } else {
      text += "  no longer listed: " + reported + "\n";
    }
    text += "  by " + report.who + (report.from.empty() ? "" : " from " + report.from) +
            (report.text.empty() ? "" : ": " + report.text) + "\n";
    if (answered) text += "  but it answered zelto check at " + board::FormatUtc(*answered) + "\n";
    if (report.closed)
      text += "  closed " + board::FormatUtc(*report.closed) + (report.note.empty() ? "" : ": " + report.note) + "\n";
  }
  if (call.options.Has("--json")) {
    Print(call.out, list.dump(2) + "\n");
  } else if (shown == 0) {
    Print(call.out, all ? "no reports\n" : "no open reports\n");
  } else {
    Print(call.out, text);
  }
  return kDone;
}

}  // namespace

size_t CloseReportsOfRemoved(const board::BoardDir& board, board::EntryStore& store,
                             const std::vector<board::Record>& removed, std::string_view note) {
  if (removed.empty() || !board.Find(board::kReportsFileName)) return 0;
  board::LoadedReports loaded = board::LoadReports(board);
  if (!loaded.note.empty()) {
    std::fprintf(stderr, "zelto: %s (its reports stay open)\n", loaded.note.c_str());
    return 0;
  }
  std::vector<board::Record> listed;
  store.ForEach([&](int32_t, const board::Record& record) { listed.push_back(record); });
  const int64_t now = std::time(nullptr);
  size_t closed = 0;
  for (const board::Record& gone : removed) {
    bool still_listed = false;
    for (const board::Report& report : loaded.reports.all) {
      if (!report.open() || !board::ReportIsAbout(report, gone)) continue;
      for (const board::Record& record : listed) still_listed = still_listed || board::ReportIsAbout(report, record);
    }
    if (!still_listed) closed += board::CloseReportsAbout(loaded.reports, gone, note, now);
  }
  std::string error;
  if (closed > 0 && !board::SaveReports(board, loaded.reports, error)) {
    std::fprintf(stderr, "zelto: %s (its reports stay open)\n", error.c_str());
    return 0;
  }
  return closed;
}

const Command kReportsCommand = {
    "reports",
    "what callers reported wrong with entries, and closing a report",
    "usage: zelto reports [--json] [--all]\n"
    "       zelto reports --close ID [--note TEXT]\n"
    "Lists the open reports callers made with R in the door (on a board that\n"
    "sets Report_Level), each with the entry it is about as the list holds it\n"
    "now, and, for a board reported gone, whether it answered zelto check since.\n"
    "A report never changes the list.\n"
    "  --json              every report as JSON\n"
    "  --all               closed reports too\n"
    "  --close ID          closes report ID\n"
    "  --note TEXT         with --close: why, kept with the report\n",
    kReportsOptions,
    RunReports,
};

}  // namespace zelto::sysop
