#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <stdexcept>

#include "board/address.h"
#include "board/check_results.h"
#include "board/reports.h"
#include "sysop/reports.h"
#include "board/journal.h"
#include "board/store.h"
#include "sysop/board_commands.h"
#include "sysop/change.h"
#include "sysop/check/plan.h"
#include "sysop/check/probe.h"
#include "sysop/check/report.h"
#include "sysop/fields.h"

namespace zelto::sysop {
namespace {

using board::EntryStore;
using board::Field;
using std::chrono::milliseconds;

constexpr OptionRule kCheckOptions[] = {
    {"--timeout", true}, {"--jobs", true},  {"--only", true},         {"--json", false},
    {"--prune", true},   {"--dry-run", false}, {"--name-servers", true}, {"--allow-private", false},
};

// A number of seconds from 0.1 to an hour, as the sysop may type it ("10",
// "2.5").
milliseconds TimeoutOption(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0.1 || seconds > 3600)
    throw Failure::Usage("--timeout: '" + text + "' is not a number of seconds from 0.1 to 3600");
  return milliseconds(static_cast<int64_t>(std::llround(seconds * 1000)));
}

// A whole number from lowest to highest.
int64_t WholeOption(std::string_view option, const std::string& text, int64_t lowest, int64_t highest) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < lowest || value > highest)
    throw Failure::Usage(std::string(option) + ": '" + text + "' is not a whole number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest));
  return value;
}

// --only 3,7,12
std::set<int32_t> OnlyOption(const std::string& text) {
  std::set<int32_t> entries;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string piece = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    entries.insert(EntryNumber(piece));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return entries;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// --- prune ------------------------------------------------------------------

int RunPrune(Invocation& call, int64_t days) {
  if (call.options.Has("--only") || call.options.Has("--jobs") || call.options.Has("--timeout") ||
      call.options.Has("--json") || call.options.Has("--name-servers") || call.options.Has("--allow-private"))
    throw Failure::Usage("--prune: takes only --dry-run");
  const board::LoadedCheckResults loaded = board::LoadCheckResults(call.board);
  if (!loaded.note.empty()) throw Failure::Work(loaded.note + "; nothing pruned");
  const bool dry_run = call.options.Has("--dry-run");
  if (loaded.results.all().empty()) {
    std::fputs("no board has been checked yet (see zelto check): nothing to prune\n", call.out);
    return kDone;
  }
  EntryStore store(call.board, dry_run ? EntryStore::Access::kRead : EntryStore::Access::kWrite);
  std::string lines;
  board::Change change;
  change.what = "prune";
  change.note = "failed every check for " + std::to_string(days) + (days == 1 ? " day" : " days");
  bool journalled = true;
  size_t closed = 0;
  {
    auto lock = store.TakeLock();
    const int32_t count = store.Count();
    std::vector<int32_t> doomed;
    std::vector<board::Record> pruned;
    store.ForEach([&](int32_t entry, const board::Record& record) {
      const std::string_view number = record.Text(Field::kNumber);
      const auto address = board::ReadAddress(number);
      if (!address || address->protocol == board::Protocol::kModem) return;
      const board::CheckResult* result = loaded.results.Find(board::AddressKey(*address));
      if (result == nullptr || !board::FailedLongEnough(*result, days)) return;
      doomed.push_back(entry);
      pruned.push_back(record);
      change.before.Add(entry, record);
      lines += "entry " + std::to_string(entry) + ": " + ShownText(record.Text(Field::kName)) + " (" +
               ShownText(number) + "): " + board::Standing(*result) + "\n";
    });
    if (!dry_run && !doomed.empty()) {
      journalled = Commit("check", store, store.Removal(doomed, count), change);
      closed = CloseReportsOfRemoved(call.board, store, pruned, "pruned");
    }
  }
  std::fputs(lines.c_str(), call.out);
  const size_t n = change.before.size();
  const std::string entries = std::to_string(n) + (n == 1 ? " entry" : " entries");
  if (dry_run)
    std::fprintf(call.out, "%s would be deleted (--dry-run: nothing changed)\n", entries.c_str());
  else if (n == 0)
    std::fputs("no entry has failed long enough to be pruned\n", call.out);
  else
    std::fprintf(call.out, "%s deleted (zelto undo %s brings them back)\n", entries.c_str(),
                 change.id.empty() ? "ID" : change.id.c_str());
  if (closed > 0) std::fprintf(call.out, "%zu report%s of them closed\n", closed, closed == 1 ? "" : "s");
  return journalled ? kDone : kCouldNotWork;
}

// --- check ------------------------------------------------------------------

// The progress line on a terminal, redrawn in place on standard error.
class ProgressLine {
 public:
  ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() { Clear(); }

  void Show(const ProbeProgress& progress) {
    if (!shown_) return;
    std::fprintf(stderr, "\r\x1b[K%s", sysop::ProgressLine(progress).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
};

// A line for the boards that callers reported gone and that answered this
// check, so the sysop looks before deleting them; none when there are none.
std::string GoneButAnswered(const board::BoardDir& board, const board::CheckResults& kept, int64_t started) {
  if (!board.Find(board::kReportsFileName)) return {};
  const board::LoadedReports loaded = board::LoadReports(board);
  size_t answered = 0;
  for (const board::Report& report : loaded.reports.all) {
    if (!report.open() || report.kind != board::ReportKind::kGone) continue;
    const auto key = board::AddressKey(report.number);
    const board::CheckResult* result = key ? kept.Find(*key) : nullptr;
    if (result != nullptr && result->last_answered && *result->last_answered >= started) ++answered;
  }
  if (answered == 0) return {};
  return std::to_string(answered) + (answered == 1 ? " board" : " boards") +
         " reported gone by callers answered this check (see zelto reports).\n";
}

int RunCheck(Invocation& call) {
  call.options.NoPlain();
  if (const auto days = call.options.Value("--prune")) return RunPrune(call, WholeOption("--prune", *days, 0, 36500));
  if (call.options.Has("--dry-run")) throw Failure::Usage("--dry-run: goes with --prune DAYS");

  ProbeOptions options;
  if (const auto timeout = call.options.Value("--timeout")) options.timeout = TimeoutOption(*timeout);
  const size_t most = MostJobs();
  if (const auto jobs = call.options.Value("--jobs"))
    options.jobs = static_cast<size_t>(WholeOption("--jobs", *jobs, 1, 100000));
  if (options.jobs > most) {
    std::fprintf(stderr, "zelto check: --jobs %zu: this process may open only enough files for %zu at once\n",
                 options.jobs, most);
    options.jobs = most;
  }
  if (const auto servers = call.options.Value("--name-servers")) options.name_servers = *servers;
  options.allow_private = call.options.Has("--allow-private");
  std::set<int32_t> only;
  if (const auto list = call.options.Value("--only")) only = OnlyOption(*list);

  const bool had_results = call.board.Find(board::kCheckFileName).has_value();
  std::unique_ptr<board::CheckFileLock> results;
  std::string error;
  switch (board::CheckFileLock::Take(call.board, results, error)) {
    case board::CheckFileLock::Status::kTaken: break;
    case board::CheckFileLock::Status::kBusy: throw Failure::Work("another check of this board is running");
    case board::CheckFileLock::Status::kFailed: throw Failure::Work(error);
  }

  // The list as it stands now; the door's lock is held only while reading.
  CheckPlan plan(options.allow_private);
  {
    EntryStore store(call.board, EntryStore::Access::kRead);
    auto lock = store.TakeLock();
    const int32_t count = store.Count();
    for (int32_t entry : only) CheckEntry(entry, count);
    store.ForEach([&](int32_t entry, const board::Record& record) {
      if (only.empty() || only.count(entry) != 0) plan.Add(entry, record);
    });
  }

  if (!results->loaded().note.empty())
    std::fprintf(stderr, "zelto check: %s\n", results->loaded().note.c_str());
  else if (!had_results)
    std::fprintf(stderr, "zelto check: %s: none yet; starting afresh\n", std::string(board::kCheckFileName).c_str());

  const int64_t started = Now();
  const auto clock_start = std::chrono::steady_clock::now();
  std::vector<ProbeResult> found;
  {
    ProgressLine progress;
    ProbeObserver observer;
    observer.done = [&](size_t, const ProbeResult&, const ProbeProgress& p) { progress.Show(p); };
    observer.tick = [&](const ProbeProgress& p) { progress.Show(p); };
    found = RunProbes(plan.targets(), options, observer);
  }
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - clock_start);

  board::CheckResults kept = results->loaded().results;
  for (size_t i = 0; i < found.size(); ++i) {
    const ProbeResult& result = found[i];
    if (result.skipped_private) continue;  // never tried: nothing to keep
    kept.Record(plan.keys()[i], started, result.outcome == Outcome::kAnswered, OutcomeName(result.outcome),
                result.banner);
  }
  if (!results->Save(kept, error)) throw Failure::Work(error + " (the results are not kept)");

  std::string text = call.options.Has("--json") ? ResultsJson(plan, found, kept, took)
                                                : SummaryText(plan, found, took);
  // On a terminal, the sysop also sees which boards came and went.
  if (!call.options.Has("--json") && ::isatty(STDOUT_FILENO) == 1)  // call.out is a filter over it
    text += ChangesText(plan, found, results->loaded().results);
  if (!call.options.Has("--json")) text += GoneButAnswered(call.board, kept, started);
  std::fputs(text.c_str(), call.out);
  return kDone;
}

}  // namespace

const Command kCheckCommand = {
    "check", "which boards of the list still answer",
    "usage: zelto check [--timeout SECONDS] [--jobs N] [--only N,...] [--json]\n"
    "                   [--allow-private]\n"
    "       zelto check --prune DAYS [--dry-run]\n"
    "Connects to every telnet, SSH and RLogin address of the list, many at once,\n"
    "and keeps in zelto.chk when each last answered, what it said and its last\n"
    "60 tries. Phone numbers are skipped, and so are addresses on loopback or\n"
    "private networks (given so, or what a name resolves to). On a terminal the\n"
    "summary ends with how many boards came back or stopped answering since the\n"
    "check before. A second check of the board while one runs exits 1.\n"
    "  --timeout SECONDS   for each board's lookup, connect and first bytes (10)\n"
    "  --jobs N            boards tried at once (32)\n"
    "  --only N,...        only these entries\n"
    "  --json              every result as JSON, in place of the summary\n"
    "  --name-servers LIST ask these name servers (ADDRESS[:PORT],...), not the system's\n"
    "  --allow-private     connect to loopback, private, link-local, CGNAT and\n"
    "                      multicast addresses too\n"
    "  --prune DAYS        delete (journalled, for zelto undo) the entries whose\n"
    "                      address failed every check for DAYS days and three times\n"
    "  --dry-run           with --prune: list them, delete nothing\n",
    kCheckOptions, RunCheck};

}  // namespace zelto::sysop
