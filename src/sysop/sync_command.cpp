// zelto sync: follows the lists in zelto.sources, so that the list keeps up
// with them while callers and the sysop keep adding, editing and deleting.
//
// Every source is fetched first, without the lock, so a slow web server
// never keeps the door waiting; a source that fails is told and passed
// over. Then, under the lock, the lists read are merged into the list by
// the claims zelto.sync keeps (sync/merge.h), the changes of all of them
// are made and journalled as one crash-safe change of the board's writer,
// and only once the list and the journal are on disk is zelto.sync renamed
// into place.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/address.h"
#include "board/board_key.h"
#include "board/check_results.h"
#include "board/journal.h"
#include "board/store.h"
#include "sysop/change.h"
#include "sysop/formats/formats.h"
#include "sysop/sync/adopt.h"
#include "sysop/sync/archive.h"
#include "sysop/sync/fetch.h"
#include "sysop/sync/merge.h"
#include "sysop/sync/origins.h"
#include "sysop/sync/read.h"
#include "sysop/sync/reconcile.h"
#include "sysop/sync/signature.h"
#include "sysop/sync/sources.h"
#include "sysop/sync/state.h"
#include "sysop/transfer_commands.h"

namespace zelto::sysop {
namespace {

namespace fs = std::filesystem;
namespace formats = sysop::formats;
using board::Record;
using board::RecordList;
using sync::MergeCounts;
using sync::Plan;

// --- Reading the sources ------------------------------------------------------

// The progress line on a terminal for a transfer that takes over a second:
// bytes so far and the rate, redrawn in place on standard error.
class TransferLine {
 public:
  explicit TransferLine(std::string url)
      : url_(std::move(url)), shown_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}
  ~TransferLine() {
    if (drawn_) std::fputs("\r\x1b[K", stderr);
  }
  void Show(size_t bytes) {
    if (!shown_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (seconds < 1.0) return;
    const double kib = static_cast<double>(bytes) / 1024;
    std::fprintf(stderr, "\r\x1b[K%s: %.0f KiB, %.0f KiB/s", url_.c_str(), kib, kib / seconds);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  std::string url_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

struct SourceRead : sync::ListRead {
  sync::Source source;
  enum Kind { kRead, kNotChanged, kFailed } kind = kFailed;
  std::string error;
  size_t left_out = 0;  // by the format's reader and the read
  std::vector<formats::LeftOut> left_out_told;  // the first of them, with their lines and why
  size_t past_capacity = 0;                     // of them, after the first 32,767 boards
  std::string etag;
  std::string signed_at;  // a pinned source's: when the list accepted was made
  std::string moved_to;   // a permanent redirect's target, on any result
  bool first = false;     // never synced before
  size_t adoptable = 0;   // after a first read: this board's own entries it lists (sync --adopt)
};

// How many of this board's own entries a first read must find listed for
// the sync to suggest --adopt: fewer are as likely a caller's own adds of
// the same boards as an import of the list.
constexpr size_t kSuggestAdopt = 10;

std::optional<formats::Format> FormatOfType(const std::string& type) {
  if (type == "text/csv") return formats::Format::kCsv;
  if (type == "application/json" || type == "text/json") return formats::Format::kJson;
  return std::nullopt;
}

void ReadSource(SourceRead& read, const sync::SourceState* known, long timeout) {
  sync::FetchRequest request;
  request.url = read.source.url;
  const std::optional<board::PublicKey>& key = read.source.key;
  // A source pinned since its last read (no signed list accepted from it
  // yet) is read whole: a 304 would take a list never checked on trust.
  if (known && !(key && known->signed_at.empty())) {
    request.etag = known->etag;
    request.last_modified = known->last_modified;
  }
  request.timeout_seconds = timeout;
  TransferLine line(PrintableName(read.source.url));
  request.progress = [&](size_t bytes) { line.Show(bytes); };
  sync::FetchResult fetched = sync::Fetch(request);
  read.moved_to = std::move(fetched.moved_to);
  if (fetched.kind == sync::FetchResult::kFailed) {
    read.error = fetched.error;
    return;
  }
  if (fetched.kind == sync::FetchResult::kNotModified) {
    read.kind = SourceRead::kNotChanged;
    return;
  }
  // A pinned source's list is checked as fetched, before a byte of it is
  // read: its signature beside it (asked for afresh each time the list has
  // changed, never conditionally), by the pinned key, and made no earlier
  // than the last list accepted.
  if (key) {
    sync::FetchRequest signature_request;
    signature_request.url = sync::SignatureUrl(read.source.url);
    signature_request.timeout_seconds = timeout;
    const sync::FetchResult signature = sync::Fetch(signature_request);
    if (signature.kind != sync::FetchResult::kBody) {
      read.error = "no signature beside the list (" + PrintableName(signature_request.url) + ": " +
                   (signature.error.empty() ? std::string("not served") : signature.error) + ")";
      return;
    }
    std::optional<int64_t> last;
    if (known && !known->signed_at.empty()) last = board::ParseUtc(known->signed_at);
    const sync::SignedList checked = sync::CheckSignedList(*key, fetched.body, signature.body, last, std::time(nullptr));
    if (!checked.good) {
      read.error = checked.error;
      return;
    }
    read.signed_at = board::FormatUtc(checked.made);
  }
  std::string bytes = std::move(fetched.body);
  std::string name = fetched.path;
  try {
    if (sync::IsZip(bytes)) {
      sync::Member member = sync::ListInArchive(bytes, sync::kBodyMax);
      name = member.name;
      bytes = std::move(member.bytes);
    }
  } catch (const std::runtime_error& error) {
    read.error = error.what();
    return;
  }
  std::optional<formats::Format> format = read.source.format;
  if (!format) {
    format = formats::FormatOfPath(name);
    if (format && !formats::CanImport(*format)) format.reset();
  }
  if (!format) format = FormatOfType(fetched.content_type);
  if (!format) {
    read.error = "cannot tell the format from the name (.lst, .csv, .json) or the Content-Type" +
                 (fetched.content_type.empty() ? std::string() : " (" + PrintableName(fetched.content_type) + ")") +
                 ": give --format in zelto.sources";
    return;
  }
  try {
    sync::BoardsRead boards = sync::ReadBoards(*format, bytes);
    read.records = std::move(boards.records);
    read.left_out = boards.LeftOut();
    read.left_out_told = std::move(boards.told);
    read.past_capacity = boards.past_capacity;
    read.origins = std::move(boards.origins);
    read.removed = std::move(boards.report.removed);
    read.keyed = !read.removed.empty() ||
                 std::any_of(read.origins.begin(), read.origins.end(), [](const auto& o) { return !o.first.empty(); });
  } catch (const formats::FormatError& error) {
    read.error = std::string(error.what()) + " (a damaged " + std::string(formats::FormatName(*format)) + " list)";
    return;
  }
  read.etag = fetched.etag;
  read.last_modified = fetched.last_modified;
  read.kind = SourceRead::kRead;
}

// --- Writing the merge --------------------------------------------------------

// The plan as one change of the list (which holds the entries as they are
// on disk), for the board's crash-safe writer: the updates before the first
// removal in place, and from there on the entries kept, moved up and
// updated, and the new ones, each slot whose record changes; the slots that
// fall free are blanked.
board::ListChange ListChangeOf(const RecordList& list, const Plan& plan) {
  board::ListChange write;
  const auto count = static_cast<int32_t>(list.size());
  const int32_t first = plan.removed.empty() ? count + 1 : plan.removed.front();
  size_t next_update = 0;
  for (; next_update < plan.updated.size() && plan.updated[next_update] < first; ++next_update)
    write.Put(plan.updated[next_update], plan.updates[next_update]);
  int32_t slot = first;
  size_t next_removed = 0;
  for (auto entry = first; entry <= count; ++entry) {
    if (next_removed < plan.removed.size() && plan.removed[next_removed] == entry) {
      ++next_removed;
    } else if (next_update < plan.updated.size() && plan.updated[next_update] == entry) {
      write.Put(slot++, plan.updates[next_update++]);
    } else {
      if (slot != entry) write.Put(slot, list[static_cast<size_t>(entry - 1)]);
      ++slot;
    }
  }
  for (const Record record : plan.appended) write.Put(slot++, record);
  for (; slot <= count; ++slot) write.Blank(slot);
  return write;
}

// The journal's account of a plan: every record taken out or written over,
// at its number before, and every record written, at its number after. The
// records appended (all of a first sync's) move over from the plan, not
// copied.
board::Change ChangeOf(const RecordList& list, Plan&& plan) {
  board::Change change;
  change.what = "sync";
  size_t next_update = 0, next_removed = 0;
  int32_t gone = 0;
  std::vector<int32_t> updated_after;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto entry = static_cast<int32_t>(i + 1);
    if (next_removed < plan.removed.size() && plan.removed[next_removed] == entry) {
      ++next_removed;
      ++gone;
      change.before.Add(entry, list[i]);
    } else if (next_update < plan.updated.size() && plan.updated[next_update] == entry) {
      change.before.Add(entry, list[i]);
      updated_after.push_back(entry - gone);
      ++next_update;
    }
  }
  const auto kept = static_cast<int32_t>(list.size()) - gone;
  for (size_t i = 0; i < plan.appended.size(); ++i) change.after.numbers.push_back(kept + 1 + static_cast<int32_t>(i));
  change.after.records = std::move(plan.appended);
  for (size_t i = 0; i < plan.updates.size(); ++i) change.after.Add(updated_after[i], plan.updates[i]);
  return change;
}

// --- Telling ------------------------------------------------------------------

std::string CountsText(const MergeCounts& c) {
  std::string text = std::to_string(c.added) + " added, " + std::to_string(c.updated) + " updated, " +
                     std::to_string(c.removed) + " removed, " + std::to_string(c.unchanged) + " unchanged, " +
                     std::to_string(c.listed) + " listed already, " + std::to_string(c.kept_changed) +
                     " kept (changed here), " + std::to_string(c.kept_deleted) + " kept (deleted here), " +
                     std::to_string(c.left_out) + " left out";
  if (c.kept_gone > 0) text += ", " + std::to_string(c.kept_gone) + " kept (gone there)";
  if (c.old_copies > 0) text += ", " + std::to_string(c.old_copies) + " old copies passed over";
  return text;
}

nlohmann::ordered_json CountsJson(const MergeCounts& c) {
  return {{"added", c.added},
          {"updated", c.updated},
          {"removed", c.removed},
          {"unchanged", c.unchanged},
          {"listed_already", c.listed},
          {"kept_changed_here", c.kept_changed},
          {"kept_deleted_here", c.kept_deleted},
          {"kept_gone", c.kept_gone},
          {"left_out", c.left_out},
          {"old_copies", c.old_copies}};
}

long TimeoutOf(const Options& options) {
  const auto text = options.Value("--timeout");
  if (!text) return 60;
  char* end = nullptr;
  const long seconds = std::strtol(text->c_str(), &end, 10);
  if (text->empty() || *end != '\0' || seconds < 1 || seconds > 86400)
    throw Failure::Usage("--timeout: '" + *text + "' is not a number of seconds from 1 to 86400");
  return seconds;
}

// --- Origins ------------------------------------------------------------------

// This board's origin as its followers know it: its public key, else
// nothing (they then take the URL they read it at).
std::string ThisBoardOrigin(const board::BoardDir& board) {
  try {
    if (const auto key = board::BoardPublicKey(board)) return key->Line();
  } catch (const board::KeyError& error) {
    throw Failure::Work(error.what());
  }
  return "";
}

// --- The last try -------------------------------------------------------------

// What came of a source's try, as zelto.sync keeps it beside its last good
// read.
std::string OutcomeOf(const SourceRead& read) {
  if (read.kind == SourceRead::kRead) return "read";
  if (read.kind == SourceRead::kNotChanged) return "not changed";
  if (read.held_back) return *read.held_back;
  return "failed: " + read.error;
}

// Whether a try is written to zelto.sync: one that read the list is written
// with it, one that failed always (its claims, validators and list stay as
// they were); a 304 only when the try before it failed or the move it tells
// is news, so that a list not changed still costs no write.
bool TryToWrite(const sync::SourceState* known, const SourceRead& read) {
  if (read.kind != SourceRead::kNotChanged) return true;
  return known != nullptr && ((!known->outcome.empty() && known->outcome != "read" && known->outcome != "not changed") ||
                              known->moved != read.moved_to);
}

void NoteTry(sync::SourceState& known, const SourceRead& read, const std::string& now) {
  known.tried = now;
  known.outcome = OutcomeOf(read);
  known.moved = read.moved_to;
}

// --- sync ---------------------------------------------------------------------

struct SyncOptions {
  bool dry = false;
  bool json = false;
  long timeout = 60;
  sync::MergeOptions merge;
  std::optional<size_t> max_remove;  // --max-remove: the most one source may remove
};

// The first part of a sync: every source fetched and read, without the
// lock. A source whose last read is known is asked conditionally, unless
// whole: --readd-deleted has to see what the source lists even when it has
// not changed.
std::vector<SourceRead> ReadSources(const Invocation& call, const SyncOptions& options) {
  std::vector<SourceRead> reads;
  sync::SyncState state;
  for (const sync::SourceLine& line : sync::LoadSources(call.board))
    if (line.source) {
      reads.emplace_back();
      reads.back().source = *line.source;
      reads.back().url = line.source->url;
    }
  state = sync::LoadState(call.board, /*with_claims=*/false);
  if (reads.empty())
    throw Failure::Work("no sources in zelto.sources: add one with zelto sync --add URL");
  const bool whole = options.merge.readd_deleted;
  for (SourceRead& read : reads) {
    const sync::SourceState* known = state.Find(read.source.url);
    read.first = known == nullptr || known->synced.empty();
  }
  for (SourceRead& read : reads)
    ReadSource(read, whole ? nullptr : state.Find(read.source.url), options.timeout);
  return reads;
}

// The second part, under the lock: the lists read merged into the list by
// the claims, and (unless a dry run) the change made and journalled with
// the claims it makes true kept beside it as pending until the list and
// the journal are on disk (sync/state.h). Gives the change (its id empty
// when the list stayed as it was) and whether it was journalled.
std::pair<board::Change, bool> MergeAndWrite(Invocation& call, std::vector<SourceRead>& reads,
                                             const SyncOptions& options) {
  board::Change change;
  board::EntryStore store(call.board,
                          options.dry ? board::EntryStore::Access::kRead : board::EntryStore::Access::kWrite);
  auto lock = store.TakeLock();
  RecordList list = store.ReadAll();
  // The claims as the last sync left them, read again under the lock: a
  // sync that ran meanwhile has moved them on, and one that stopped after
  // changing the list has its claims taken up.
  sync::SyncState state;
  if (!options.dry) sync::ResolvePending(call.board, list);
  state = sync::LoadState(call.board);
  sync::Origins origins;
  origins = sync::LoadOrigins(call.board);
  const int64_t now = std::time(nullptr);
  std::vector<sync::ListRead*> read_now;
  for (SourceRead& read : reads)
    if (read.kind == SourceRead::kRead) read_now.push_back(&read);
  std::vector<std::string> order;
  for (const SourceRead& read : reads) order.push_back(read.url);
  sync::Reconciled done = sync::Reconcile(list, state, origins, read_now, ThisBoardOrigin(call.board), now,
                                          options.merge, options.max_remove, order);
  Plan plan = std::move(done.plan);
  std::vector<SourceRead*> merged;
  for (SourceRead& read : reads) {
    if (read.kind != SourceRead::kRead) continue;
    if (read.held_back) {
      read.kind = SourceRead::kFailed;
      read.error = *read.held_back;
    } else {
      merged.push_back(&read);
    }
  }
  for (SourceRead* read : merged) {
    read->counts.left_out += read->left_out;
    RecordList gone = std::move(read->records);  // the plan holds what is written
  }
  // The merge's many small blocks (the claims' keys, the model's index) go
  // back to the system before the change, megabytes for a first sync, is
  // built.
  malloc_trim(0);
  if (options.dry) return {std::move(change), true};

  const std::string synced = board::FormatUtc(now);
  for (SourceRead* read : merged) {
    sync::SourceState& known = state.For(read->source.url);
    const bool reread = done.read_whole.count(read->url) > 0;
    known.etag = reread ? "" : read->etag;
    known.last_modified = reread ? "" : read->last_modified;
    known.synced = synced;
    known.signed_at = read->signed_at;
    known.result = CountsText(read->counts);
  }
  for (const SourceRead& read : reads)
    if (std::find(merged.begin(), merged.end(), &read) != merged.end() || TryToWrite(state.Find(read.url), read))
      NoteTry(state.For(read.url), read, synced);
  auto state_failed = [](const std::runtime_error& error, const char* then) {
    return Failure::Work(std::string(error.what()) + then);
  };
  // What is known of the keys is a join that only grows and is taken in
  // again by any later sync, so it is written on its own, before the list.
  try {
    sync::SaveOrigins(call.board, origins);
  } catch (const std::runtime_error& error) {
    throw state_failed(error, " (the list is as it was)");
  }
  { sync::Origins gone = std::move(origins); }
  if (plan.empty()) {
    try {
      sync::SaveState(call.board, state);
    } catch (const std::runtime_error& error) {
      throw state_failed(error, " (the list is as it was)");
    }
    return {std::move(change), true};
  }
  // What the sync makes true goes to disk first, to be taken up by the next
  // sync should this one stop once the list has changed.
  try {
    sync::SavePending(call.board, state);
  } catch (const std::runtime_error& error) {
    throw state_failed(error, " (the list is as it was)");
  }
  // The claims (one an entry) are on disk and wanted no more: the peak then
  // holds the list and the change, not the claims beside them.
  { sync::SyncState gone = std::move(state); }
  const board::ListChange write = ListChangeOf(list, plan);
  change = ChangeOf(list, std::move(plan));
  { RecordList gone = std::move(list); }  // the change holds what it needs of it
  const size_t sources = merged.size();
  change.note = "from " + std::to_string(sources) + (sources == 1 ? " source" : " sources");
  const bool journalled = Commit("sync", store, write, change);
  try {
    sync::CommitPending(call.board);
  } catch (const std::runtime_error& error) {
    throw state_failed(error, " (the list is synced; the next sync takes up its claims)");
  }
  return {std::move(change), journalled};
}

// The entries a source's reader and the read left out, and why: the first
// few of them, as import names them.
constexpr size_t kLeftOutTold = 10;

void TellText(const Invocation& call, const std::vector<SourceRead>& reads, const board::Change& change,
              bool dry) {
  for (const SourceRead& read : reads) {
    if (read.kind == SourceRead::kFailed) continue;
    std::string text = PrintableName(read.source.url) + ": " +
                       (read.kind == SourceRead::kNotChanged ? "not changed" : CountsText(read.counts)) + "\n";
    for (size_t i = 0; i < read.left_out_told.size() && i < kLeftOutTold; ++i) {
      const formats::LeftOut& left = read.left_out_told[i];
      text += "  line " + std::to_string(left.line) + ": " + (left.name.empty() ? "" : left.name + ": ") +
              "left out: " + left.reason + "\n";
    }
    const size_t told = std::min(kLeftOutTold, read.left_out_told.size());
    if (read.past_capacity > 0)
      text += "  " + std::to_string(read.past_capacity) +
              " left out after the source's first 32767 boards, the most a list holds\n";
    if (read.left_out > told + read.past_capacity)
      text += "  ... and " + std::to_string(read.left_out - told - read.past_capacity) + " more left out\n";
    if (read.kind == SourceRead::kRead && read.counts.left_out > read.left_out)
      text += "  " + std::to_string(read.counts.left_out - read.left_out) + " left out: no room left in the list\n";
    if (!read.moved_to.empty())
      text += "  moved permanently to " + PrintableName(read.moved_to) + ": zelto sync --remove " +
              PrintableName(read.source.url) + ", then zelto sync --add " + PrintableName(read.moved_to) + "\n";
    if (read.adoptable >= kSuggestAdopt)
      text += "  " + std::to_string(read.adoptable) +
              " of the boards listed already are this board's own (an import of this list?): zelto sync --adopt " +
              PrintableName(read.source.url) + " hands them to it\n";
    std::fputs(text.c_str(), call.out);
  }
  if (dry)
    std::fputs("dry run: nothing written\n", call.out);
  else if (!change.id.empty())
    std::fprintf(call.out, "journal %s (zelto undo %s takes the whole sync back)\n", change.id.c_str(),
                 change.id.c_str());
  else
    std::fputs("the list is as it was\n", call.out);
}

void TellJson(const Invocation& call, const std::vector<SourceRead>& reads, const board::Change& change, bool dry) {
  nlohmann::ordered_json out = {{"sources", nlohmann::ordered_json::array()}};
  for (const SourceRead& read : reads) {
    nlohmann::ordered_json one = {{"url", read.source.url}};
    if (read.kind == SourceRead::kRead) {
      one["result"] = "read";
      const nlohmann::ordered_json counts = CountsJson(read.counts);
      for (const auto& [key, value] : counts.items()) one[key] = value;
      nlohmann::ordered_json told = nlohmann::ordered_json::array();
      for (size_t i = 0; i < read.left_out_told.size() && i < kLeftOutTold; ++i)
        told.push_back({{"line", read.left_out_told[i].line},
                        {"name", read.left_out_told[i].name},
                        {"reason", read.left_out_told[i].reason}});
      one["left_out_entries"] = told;
      if (read.adoptable >= kSuggestAdopt) one["adoptable"] = read.adoptable;
    } else if (read.kind == SourceRead::kNotChanged) {
      one["result"] = "not changed";
    } else {
      one["result"] = "failed";
      one["error"] = read.error;
    }
    if (!read.moved_to.empty()) one["moved"] = read.moved_to;
    out["sources"].push_back(one);
  }
  out["journal"] = change.id.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(change.id);
  out["dry_run"] = dry;
  std::fprintf(call.out, "%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// A sync that read no list writes the tries worth keeping on their own:
// under the lock, zelto.sync read again, nothing but the last-try fields
// changed.
void NoteTries(const Invocation& call, const std::vector<SourceRead>& reads) {
  sync::SyncState known;
  known = sync::LoadState(call.board, /*with_claims=*/false);
  if (std::none_of(reads.begin(), reads.end(), [&](const SourceRead& r) { return TryToWrite(known.Find(r.url), r); }))
    return;
  board::EntryStore store(call.board, board::EntryStore::Access::kWrite);
  auto lock = store.TakeLock();
  sync::ResolvePending(call.board, store.ReadAll());
  sync::SyncState state = sync::LoadState(call.board);
  const std::string now = board::FormatUtc(std::time(nullptr));
  for (const SourceRead& read : reads)
    if (TryToWrite(state.Find(read.url), read)) NoteTry(state.For(read.url), read, now);
  sync::SaveState(call.board, state);
}

// After a source's first read that found many boards listed already: how
// many of them are this board's own, for the report to suggest --adopt.
void NoteAdoptable(const Invocation& call, std::vector<SourceRead>& reads) {
  const bool wanted = std::any_of(reads.begin(), reads.end(), [](const SourceRead& r) {
    return r.kind == SourceRead::kRead && r.first && r.counts.listed >= kSuggestAdopt;
  });
  if (!wanted) return;
  try {
    board::EntryStore store(call.board, board::EntryStore::Access::kRead);
    auto lock = store.TakeLock();
    const RecordList list = store.ReadAll();
    const sync::SyncState state = sync::LoadState(call.board);
    for (SourceRead& read : reads)
      if (read.kind == SourceRead::kRead && read.first && read.counts.listed >= kSuggestAdopt)
        read.adoptable = sync::Adoptable(state, list, read.source.url).size();
  } catch (const std::runtime_error&) {
    // Only a suggestion: the sync itself is done and told.
  }
}

int RunSyncSources(Invocation& call) {
  // Blocks of a megabyte and more (a list's body, zelto.sync's text) come
  // from and go back to the system at once: glibc would otherwise raise its
  // threshold after the first such block is freed and keep the later ones on
  // the heap, so that the peak held the body and the change.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  call.options.NoPlain();
  SyncOptions options;
  options.timeout = TimeoutOf(call.options);
  options.dry = call.options.Has("--dry-run");
  options.json = call.options.Has("--json");
  options.merge = sync::MergeOptions{call.options.Has("--keep-gone"), call.options.Has("--readd-deleted")};
  if (const auto text = call.options.Value("--max-remove")) {
    char* end = nullptr;
    const long n = std::strtol(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || n < 0 || n > board::kEntryCapacity)
      throw Failure::Usage("--max-remove: '" + *text + "' is not a number of entries from 0 to 32767");
    options.max_remove = static_cast<size_t>(n);
  }

  std::vector<SourceRead> reads = ReadSources(call, options);
  const bool any_read =
      std::any_of(reads.begin(), reads.end(), [](const SourceRead& r) { return r.kind == SourceRead::kRead; });
  board::Change change;
  bool journalled = true;
  if (any_read) std::tie(change, journalled) = MergeAndWrite(call, reads, options);
  else if (!options.dry) NoteTries(call, reads);
  if (!options.dry) NoteAdoptable(call, reads);

  bool failed = false;
  for (const SourceRead& read : reads)
    if (read.kind == SourceRead::kFailed) {
      failed = true;
      std::fprintf(stderr, "zelto sync: %s: %s (its entries left as they were)\n",
                   PrintableName(read.source.url).c_str(), read.error.c_str());
    }
  if (options.json)
    TellJson(call, reads, change, options.dry);
  else
    TellText(call, reads, change, options.dry);
  if (failed) return kCouldNotWork;
  return journalled ? kDone : kCouldNotWork;
}

// --- the sources --------------------------------------------------------------

std::vector<sync::SourceLine> Sources(const Invocation& call) {
  return sync::LoadSources(call.board);
}

void SaveSources(const Invocation& call, const std::vector<sync::SourceLine>& lines) {
  sync::WriteWhole(*call.board.PathFor(sync::kSourcesFileName), sync::WriteSources(lines));
}

int AddSource(Invocation& call, std::string url) {
  if (auto bad = sync::BadSourceUrl(url)) throw Failure::Usage("--add: " + *bad);
  std::optional<formats::Format> format;
  if (const auto name = call.options.Value("--format")) {
    format = formats::FormatNamed(*name);
    if (!format || !formats::CanImport(*format))
      throw Failure::Usage("--format: '" + *name + "' is not syncterm, csv or json");
  }
  std::optional<board::PublicKey> key;
  if (const auto text = call.options.Value("--key")) {
    key = board::ParsePublicKey(*text);
    if (!key)
      throw Failure::Usage("--key: '" + *text +
                           "' is not a minisign public key (one line of base64, as zelto key prints it)");
  }
  // A plain path is kept whole, so a timer started elsewhere finds it.
  if (url.find("://") == std::string::npos) url = fs::absolute(url).lexically_normal().string();
  board::EntryStore store(call.board, board::EntryStore::Access::kWrite);
  auto lock = store.TakeLock();
  std::vector<sync::SourceLine> lines = Sources(call);
  for (const sync::SourceLine& line : lines)
    if (line.source && line.source->url == url) throw Failure::Work(PrintableName(url) + ": followed already");
  std::string text = url;
  if (format) text += " --format " + std::string(formats::FormatName(*format));
  if (key) text += " --key " + key->Line();
  lines.push_back(sync::SourceLine{sync::Source{url, format, key}, text});
  SaveSources(call, lines);
  if (key)
    std::fprintf(call.out, "following %s, signed by key %s (zelto sync reads it with %s)\n", PrintableName(url).c_str(),
                 key->IdText().c_str(), PrintableName(sync::SignatureUrl(url)).c_str());
  else
    std::fprintf(call.out, "following %s (zelto sync reads it)\n", PrintableName(url).c_str());
  return kDone;
}

int RemoveSource(Invocation& call, const std::string& url) {
  board::EntryStore store(call.board, board::EntryStore::Access::kWrite);
  auto lock = store.TakeLock();
  std::vector<sync::SourceLine> lines = Sources(call);
  const size_t before = lines.size();
  std::erase_if(lines, [&](const sync::SourceLine& line) { return line.source && line.source->url == url; });
  if (lines.size() == before) throw Failure::Work(PrintableName(url) + ": not in zelto.sources");
  SaveSources(call, lines);
  size_t owned = 0;
  sync::ResolvePending(call.board, store.ReadAll());
  sync::SyncState state = sync::LoadState(call.board);
  if (const sync::SourceState* known = state.Find(url)) {
    for (const auto& [key, on] : known->claims) owned += on.claim == sync::Claim::kOwned;
    state.Drop(url);
    sync::SaveState(call.board, state);
  }
  std::fprintf(call.out, "no longer following %s; the %zu %s it added stay%s in the list, owned by no source\n",
               PrintableName(url).c_str(), owned, owned == 1 ? "entry" : "entries", owned == 1 ? "s" : "");
  return kDone;
}

int AdoptEntries(Invocation& call, std::string url) {
  if (url.find("://") == std::string::npos) url = fs::absolute(url).lexically_normal().string();
  board::EntryStore store(call.board, board::EntryStore::Access::kWrite);
  auto lock = store.TakeLock();
  bool followed = false;
  for (const sync::SourceLine& line : Sources(call)) followed |= line.source && line.source->url == url;
  if (!followed)
    throw Failure::Work(PrintableName(url) + ": not in zelto.sources (follow it first: zelto sync --add URL, then zelto sync)");
  const RecordList list = store.ReadAll();
  sync::SyncState state;
  sync::ResolvePending(call.board, list);
  state = sync::LoadState(call.board);
  const sync::SourceState* known = state.Find(url);
  if (known == nullptr || known->synced.empty())
    throw Failure::Work(PrintableName(url) + ": not read yet (zelto sync reads it; then --adopt hands it what it lists)");
  const std::vector<size_t> entries = sync::Adoptable(state, list, url);
  if (entries.empty()) {
    std::fprintf(call.out, "%s: no entries to hand over (none of the boards it lists is this board's own here)\n",
                 PrintableName(url).c_str());
    return kDone;
  }
  board::Change change;
  change.what = "adopt";
  change.note = "source " + url;
  for (const size_t i : entries) change.after.Add(static_cast<int32_t>(i + 1), list[i]);
  const sync::SyncState was = state;
  sync::HandOver(state, list, entries, url);
  // zelto.sync first, then the journal line: should the line fail, the old
  // state goes back, and nothing changed.
  try {
    sync::SaveState(call.board, state);
  } catch (const std::runtime_error& error) {
    throw Failure::Work(std::string(error.what()) + " (nothing handed over)");
  }
  bool journalled;
  try {
    journalled = Commit("sync", store, board::ListChange{}, change);
  } catch (...) {
    try {
      sync::SaveState(call.board, was);
    } catch (const std::runtime_error&) {
    }
    throw;
  }
  std::fprintf(call.out,
               "%s: %zu %s handed over (it updates, moves and removes them from now on; the next sync reads it "
               "whole)\n",
               PrintableName(url).c_str(), entries.size(), entries.size() == 1 ? "entry" : "entries");
  if (!change.id.empty())
    std::fprintf(call.out, "journal %s (zelto undo %s hands them back)\n", change.id.c_str(), change.id.c_str());
  return journalled ? kDone : kCouldNotWork;
}

int ListSources(Invocation& call) {
  sync::SyncState state;
  state = sync::LoadState(call.board);
  size_t count = 0;
  for (const sync::SourceLine& line : Sources(call)) {
    if (!line.source) continue;
    ++count;
    std::string text = PrintableName(line.source->url);
    if (line.source->format) text += " --format " + std::string(formats::FormatName(*line.source->format));
    const sync::SourceState* known = state.Find(line.source->url);
    if (line.source->key) {
      text += "\n  signed: key " + line.source->key->IdText();
      if (known && !known->signed_at.empty()) text += ", the last list accepted made " + known->signed_at;
    }
    if (known && !known->synced.empty())
      text += "\n  last read " + known->synced + ": " + known->result;
    else
      text += "\n  not read yet";
    if (known && !known->tried.empty() && known->outcome != "read")
      text += "\n  last try " + known->tried + ": " + known->outcome;
    if (known && !known->moved.empty())
      text += "\n  moved permanently to " + PrintableName(known->moved) +
              " (a 301 or 308 on the last try): zelto sync --remove " + PrintableName(line.source->url) +
              ", then zelto sync --add " + PrintableName(known->moved) +
              (line.source->format || line.source->key ? " with its --format and --key" : "");
    std::fprintf(call.out, "%s\n", text.c_str());
  }
  if (count == 0) std::fputs("no sources (zelto sync --add URL)\n", call.out);
  return kDone;
}

int RunSync(Invocation& call) {
  const auto add = call.options.Value("--add");
  const auto remove = call.options.Value("--remove");
  const auto adopt = call.options.Value("--adopt");
  const bool list = call.options.Has("--list");
  if (int(add.has_value()) + int(remove.has_value()) + int(list) + int(adopt.has_value()) > 1)
    throw Failure::Usage("--add, --remove, --adopt and --list: one at a time");
  if (call.options.Has("--format") && !add) throw Failure::Usage("--format goes with --add");
  if (call.options.Has("--key") && !add) throw Failure::Usage("--key goes with --add");
  if (add || remove || list || adopt) {
    call.options.NoPlain();
    for (const char* option : {"--dry-run", "--json", "--timeout", "--keep-gone", "--readd-deleted", "--max-remove"})
      if (call.options.Has(option))
        throw Failure::Usage(std::string(option) + " goes with a sync, not with --add, --remove, --adopt or --list");
  }
  if (add) return AddSource(call, *add);
  if (adopt) return AdoptEntries(call, *adopt);
  if (remove) return RemoveSource(call, *remove);
  if (list) return ListSources(call);
  return RunSyncSources(call);
}

constexpr OptionRule kSyncOptions[] = {
    {"--add", true},      {"--remove", true},    {"--list", false},         {"--format", true},
    {"--key", true},
    {"--dry-run", false}, {"--json", false},     {"--timeout", true},       {"--keep-gone", false},
    {"--readd-deleted", false}, {"--max-remove", true}, {"--adopt", true},
};

}  // namespace

const Command kSyncCommand = {
    "sync", "follow the lists in zelto.sources (other boards', the guides')",
    "usage: zelto sync [--dry-run] [--json] [--timeout SECONDS] [--keep-gone] [--readd-deleted]\n"
    "                  [--max-remove N]\n"
    "       zelto sync --add URL [--format syncterm|csv|json] [--key PUBKEY] | --remove URL | --list\n"
    "       zelto sync --adopt URL\n"
    "Reads every list named in zelto.sources (https://, http://, file:// or a path;\n"
    "a syncterm.lst, CSV or JSON file, or a ZIP holding one) and brings the list in\n"
    "step: a board a source lists is added, one it added is updated as it changes\n"
    "there and removed once it lists it no more, unless it was changed here; one\n"
    "deleted here is not added again; one listed already is left to its owner. All\n"
    "of one sync is one change of the journal (zelto undo takes it back whole).\n"
    "A list that has not changed since costs a 304; a source that fails is told\n"
    "and leaves its entries as they were (exit status 1).\n"
    "  --add URL           follow URL (written to zelto.sources)\n"
    "  --format FORMAT     with --add: syncterm, csv or json, when neither the name\n"
    "                      nor the server's Content-Type tells\n"
    "  --key PUBKEY        with --add: the list must be signed by this key (minisign's\n"
    "                      public key line, as zelto key prints it): URL.minisig is\n"
    "                      fetched beside it, and a list unsigned, badly signed or\n"
    "                      older than the last one accepted fails that source\n"
    "  --remove URL        follow URL no more; its entries stay, owned by no source\n"
    "  --adopt URL         hand this board's own entries that URL's last read found\n"
    "                      listed already (an import of its list) over to it, as if\n"
    "                      it had added them; one change (zelto undo hands them back)\n"
    "  --list              the sources, which are signed, what their last read\n"
    "                      brought, their last try when it failed, and a source\n"
    "                      moved for good (a 301 or 308): --remove it, --add the new\n"
    "  --dry-run           fetch and tell, and write nothing\n"
    "  --json              tell as JSON: one object per source\n"
    "  --timeout SECONDS   for each whole transfer (default 60; connecting 10)\n"
    "  --keep-gone         keep the entries a source no longer lists\n"
    "  --readd-deleted     add again what a source lists and was deleted here (the\n"
    "                      source is read whole, even when it has not changed)\n"
    "  --max-remove N      let a source remove up to N entries; without it a source\n"
    "                      that would remove more than half of its entries (five or\n"
    "                      more) is held back and changes nothing\n",
    kSyncOptions, RunSync};

}  // namespace zelto::sysop
