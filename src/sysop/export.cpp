// zelto export: the whole list as a syncterm.lst, CSV, JSON or an HTML page,
// on standard output or into a file.
//
// The list is read under the shared lock and the lock let go before a byte
// is written, so a slow pipe never keeps the door waiting. A file named by
// --output is written beside itself under a temporary name, brought to disk
// and renamed over the old one, so a web server or a downloader never sees
// half a list, and a failed export leaves the old file as it was.
//
// A list that has not changed since the file was written leaves the file
// alone, its bytes and its mtime, so that a follower's conditional request
// is answered 304: what the export makes is compared with the file, and
// only the time it carries (the JSON's "generated", the date of the others)
// is let differ, by making the list again with the file's own time. The
// time is not taken from the list's last change instead, since the check
// results (zelto check) change the JSON and the page too, and an undo or a
// board copied elsewhere would make that time hard to trust.
//
// --sign signs the file with the board's key into FILE.minisig, written
// after the list the same way, and kept while it is the board key's
// signature of the file as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <functional>

#include "board/address.h"
#include "board/board_key.h"
#include "board/fd.h"
#include "board/minisign.h"
#include "board/ascii.h"
#include "board/check_results.h"
#include "board/durable.h"
#include "board/journal.h"
#include "board/reports.h"
#include "board/store.h"
#include "sysop/formats/formats.h"
#include "sysop/sync/origins.h"
#include "sysop/sync/reconcile.h"
#include "sysop/sync/state.h"
#include "sysop/transfer_commands.h"

namespace zelto::sysop {
namespace {

namespace fs = std::filesystem;
namespace formats = sysop::formats;

// Bytes gathered before each write.
constexpr size_t kChunk = size_t{1} << 16;

formats::Format FormatFor(const Options& options) {
  if (const auto name = options.Value("--format")) {
    const auto format = formats::FormatNamed(*name);
    if (!format) throw Failure::Usage("--format: '" + *name + "' is not syncterm, csv, json or html");
    return *format;
  }
  if (const auto output = options.Value("--output"))
    if (const auto format = formats::FormatOfPath(*output)) return *format;
  return formats::Format::kSyncterm;
}

// The board's name for the heading: --title, else the board directory's.
std::string TitleFor(const Invocation& call) {
  if (const auto title = call.options.Value("--title")) return *title;
  std::error_code error;
  fs::path root = fs::weakly_canonical(fs::absolute(call.board.root(), error), error);
  if (root.has_filename()) return root.filename().string();
  return root.string();
}

// Where --output puts the list: the path itself. A symbolic link there is
// refused, never followed: whoever can write the directory could otherwise
// aim the sysop's export at any file. Refuses what is no regular file (a
// device, a pipe, a directory) and the board's own files (zelto.dat,
// zelto.ini, a screen...). The list goes to a new file renamed to the path,
// and a rename never follows a link, so one planted meanwhile is replaced,
// not written through.
fs::path OutputPath(const std::string& output, const Invocation& call) {
  if (output.empty()) throw Failure::Usage("--output: needs a file name");
  std::error_code error;
  fs::path path = output;
  const fs::file_status status = fs::symlink_status(path, error);
  if (fs::is_symlink(status))
    throw Failure::Work(PrintableName(output) +
                        ": a symbolic link, which an export never follows (give --output the file itself)");
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw Failure::Work(PrintableName(output) +
                        " is not a regular file (leave out --output to write to standard output)");
  // The board's own files, found by their name in any case in the board
  // directory (however it is reached), or as the same file by another name.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const bool in_board = fs::equivalent(dir, call.board.root(), error);
  for (const std::string_view name : board::kBoardFileNames) {
    const auto own = call.board.Find(name);
    if ((in_board && board::EqualNoCase(path.filename().string(), name)) ||
        (own && fs::exists(status) && fs::equivalent(*own, path, error)))
      throw Failure::Work(PrintableName(output) + ": the board's own " + std::string(name) +
                          ", never written over by an export");
  }
  return path;
}

// A file written under a temporary name beside its place, renamed there
// once whole (board/durable.h's Replacement); removed again when anything
// fails.
class SafeFile {
 public:
  SafeFile(fs::path path, std::string shown) : file_(path, 0666), shown_(std::move(shown)) {
    if (file_.fd() < 0) Fail(shown_, file_.error());
    // The file replaced keeps its owner, group and permissions (a web
    // server may read it by its group); a new one has the umask's. The
    // owner first: a change of owner clears the set-id bits.
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    struct stat made {};
    if (::fstat(file_.fd(), &made) != 0) Fail(shown_, errno);
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(file_.fd(), old.st_uid, old.st_gid) != 0)
      Fail(shown_ + ": cannot keep its owner and group", errno);
    if (::fchmod(file_.fd(), old.st_mode & 07777) != 0) Fail(shown_, errno);
  }

  void Write(std::string_view bytes) {
    if (!file_.Write(bytes)) Fail(shown_, file_.error());
  }

  void Commit() {
    if (file_.Commit() != 0) Fail(shown_, file_.error());
  }

 private:
  [[noreturn]] static void Fail(const std::string& what, int error) {
    throw Failure::Work(what + ": " + std::strerror(error) + " (nothing written over)");
  }

  board::Replacement file_;
  std::string shown_;
};

// Where the entries of the list come from, for the JSON.
struct ListOrigins {
  std::string self;  // this board's public key; "" without one
  sync::Origins known;
  std::unordered_map<std::string, uint64_t> copies;  // address key -> hash a sync wrote it with
  std::vector<formats::ImportReport::Removal> removed;

  void Of(const std::string& key, const board::Record& record, formats::EntryStatus& status) const {
    std::tie(status.origin, status.version) = sync::OriginOf(known, copies, self, key, record);
  }
};

ListOrigins OriginsFor(const board::BoardDir& board, const board::RecordList& list) {
  ListOrigins origins;
  if (const auto key = board::BoardPublicKey(board)) origins.self = key->Line();
  origins.known = sync::LoadOrigins(board);
  origins.copies = sync::CopiesOf(sync::LoadState(board));
  // Kept, so that the next export gives an unchanged entry the same
  // version; not by root reading another user's board, which writes
  // nothing there (its versions are only this export's).
  if (sync::UpdateOwn(origins.known, list, origins.copies, std::time(nullptr)) &&
      !board::EntryStore::WritesNothing())
    sync::SaveOrigins(board, origins.known);
  origins.removed = sync::RemovalsOf(origins.known, origins.self);
  return origins;
}

void WriteOut(std::FILE* out, std::string& bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
    throw Failure::Work(std::string("standard output: ") + std::strerror(errno));
  bytes.clear();
}

// The whole list in the format, made with the export's times.
struct Rendered {
  std::string bytes;
  size_t left_out = 0;
};

// The file as it is, when it is a plain file no larger than limit.
std::optional<std::string> ReadExisting(const fs::path& path, size_t limit) {
  const board::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd.ok() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) > limit)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(status.st_size), '\0');
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    at += static_cast<size_t>(n);
  }
  return bytes;
}

// The time the file at hand was made with, when it holds the list as it
// would be made now but for its time: the list (and what zelto check
// found) unchanged since. An export compares what it makes with the file,
// its time taken out of the comparison: the JSON's "generated" time (or
// the date of the others) stands where the new one does, and the list made
// again with the old time must give the file's bytes exactly.
std::optional<formats::ExportInfo> UnchangedSince(const std::string& old, const Rendered& made,
                                                  const formats::ExportInfo& info,
                                                  const std::function<Rendered(const formats::ExportInfo&)>& render) {
  if (old.size() != made.bytes.size()) return std::nullopt;
  if (old == made.bytes) return info;
  const std::string& stamp = info.generated.empty() ? info.date : info.generated;
  const size_t at = made.bytes.find(stamp);
  if (at == std::string::npos || stamp.empty()) return std::nullopt;
  const std::string was = old.substr(at, stamp.size());
  // Only a time of the same shape: digits where the new one has digits.
  for (size_t i = 0; i < stamp.size(); ++i)
    if ((stamp[i] >= '0' && stamp[i] <= '9') != (was[i] >= '0' && was[i] <= '9') ||
        ((stamp[i] < '0' || stamp[i] > '9') && was[i] != stamp[i]))
      return std::nullopt;
  formats::ExportInfo then = info;
  if (info.generated.empty()) {
    then.date = was;
  } else {
    then.generated = was;
    then.date = was.substr(0, 10);
  }
  if (render(then).bytes != old) return std::nullopt;
  return then;
}

// The signature's trusted comment: when the list was made (the JSON's
// "generated" time), so that a follower refuses an older list signed
// before, and the file's name, as minisign writes them.
std::string TrustedComment(const std::string& generated, const fs::path& path) {
  const auto when = board::ParseUtc(generated);
  std::string name = PrintableName(path.filename().string());
  return "timestamp:" + std::to_string(when.value_or(0)) + "\tfile:" + name + "\tgenerated:" + generated;
}

int RunExport(Invocation& call) {
  call.options.NoPlain();
  const formats::Format format = FormatFor(call.options);
  const auto output = call.options.Value("--output");
  const bool sign = call.options.Has("--sign");
  std::optional<fs::path> path;
  if (output && *output != "-") path = OutputPath(*output, call);  // "-": standard output
  if (sign && !path) throw Failure::Usage("--sign needs --output FILE: the signature goes beside it, as FILE.minisig");
  std::optional<fs::path> signature_path;
  if (path) {
    // Beside the name given, where followers ask for URL.minisig, also when
    // that name is a link to a file kept elsewhere.
    signature_path = fs::path(*output + ".minisig");
    std::error_code error;
    const fs::file_status status = fs::symlink_status(*signature_path, error);
    if (sign && fs::exists(status) && !fs::is_regular_file(status))
      throw Failure::Work(PrintableName(signature_path->string()) + ": not a plain file, never written over");
  }
  // The key before anything is read or written: a refused key changes nothing.
  std::optional<board::SecretKey> key;
  if (sign) {
    try {
      key.emplace(board::LoadSecretKey(call.board));
    } catch (const board::KeyError& error) {
      throw Failure::Work(std::string(error.what()) + " (nothing written)");
    }
  }

  board::EntryStore store(call.board, board::EntryStore::Access::kRead);
  board::RecordList list;
  // The JSON tells each entry's origin and version, and the removals of the
  // last 90 days (sync/origins.h); this board's own versions are brought up
  // to date with the list first, under the lock, so that a sync never sees
  // them half written.
  ListOrigins origins;
  {
    auto lock = store.TakeLock();
    list = store.ReadAll();
    if (format == formats::Format::kJson) origins = OriginsFor(call.board, list);
  }

  // What zelto check found, for the JSON and HTML exports: when each board
  // last answered and was last tried, looked up by its address.
  board::LoadedCheckResults checks = board::LoadCheckResults(call.board);
  if (!checks.note.empty()) std::fprintf(stderr, "zelto export: %s (see zelto check)\n", checks.note.c_str());
  const bool with_status = !checks.results.all().empty() || format == formats::Format::kJson;
  auto status_of = [&](const board::Record& record) {
    formats::EntryStatus status;
    const auto key = board::AddressKey(record.Text(board::Field::kNumber));
    if (const board::CheckResult* result = key ? checks.results.Find(*key) : nullptr) {
      status.last_answered = result->last_answered;
      status.last_tried = result->last_tried;
      if (result->failures > 0) status.failing_since = result->failing_since.value_or(result->last_tried);
      for (const board::CheckTry& one : result->tries) status.tries.push_back(one.answered());
    }
    if (key && format == formats::Format::kJson) origins.Of(*key, record, status);
    return status;
  };

  // The callers' open reports, for a page that shows them (--reported).
  board::Reports reports;
  if (call.options.Has("--reported")) {
    if (format != formats::Format::kHtml) throw Failure::Usage("--reported: goes with --format html");
    board::LoadedReports loaded = board::LoadReports(call.board);
    if (!loaded.note.empty()) std::fprintf(stderr, "zelto export: %s (no report shown)\n", loaded.note.c_str());
    std::erase_if(loaded.reports.all, [](const board::Report& report) { return !report.open(); });
    reports = std::move(loaded.reports);
  }
  auto entry_status = [&](const board::Record& record) {
    formats::EntryStatus status = with_status ? status_of(record) : formats::EntryStatus{};
    for (const board::Report& report : reports.all)
      status.reported = status.reported || board::ReportIsAbout(report, record);
    return status;
  };

  // One reading of the clock, so the date and the time never fall on two days.
  const std::string generated = board::FormatUtc(std::time(nullptr));
  formats::ExportInfo info{TitleFor(call), generated.substr(0, 10), with_status};
  info.generated = generated;
  info.removed = std::move(origins.removed);
  if (format == formats::Format::kHtml)
    info.blank_everywhere = formats::BlankEverywhere(list.size(), [&](size_t i) { return list[i]; });
  // Only the JSON carries the time to the second.
  if (format != formats::Format::kJson) info.generated.clear();

  size_t left_out = 0;
  if (!path) {
    // Standard output: written as it is made, a chunk at a time.
    const auto writer = formats::MakeWriter(format, info);
    for (size_t i = 0; i < list.size(); ++i) {
      const board::Record record = list[i];
      writer->Add(record, entry_status(record));
      if (writer->out().size() >= kChunk) WriteOut(call.out, writer->out());
    }
    writer->Finish();
    WriteOut(call.out, writer->out());
    if (std::fflush(call.out) != 0 || std::ferror(call.out))
      throw Failure::Work(std::string("standard output: ") + std::strerror(errno));
    left_out = writer->left_out();
  }

  bool unchanged = false;
  if (path) {
    auto render = [&](const formats::ExportInfo& with) {
      const auto writer = formats::MakeWriter(format, with);
      Rendered made;
      for (size_t i = 0; i < list.size(); ++i) {
        const board::Record record = list[i];
        writer->Add(record, entry_status(record));
        if (writer->out().size() >= kChunk) {
          made.bytes += writer->out();
          writer->out().clear();
        }
      }
      writer->Finish();
      made.bytes += writer->out();
      made.left_out = writer->left_out();
      return made;
    };
    Rendered made = render(info);
    left_out = made.left_out;
    // An unchanged list leaves the file, its time and its mtime as they
    // are, so that a follower's conditional request is answered 304.
    std::optional<formats::ExportInfo> since;
    std::optional<std::string> old = ReadExisting(*path, made.bytes.size());
    if (old) since = UnchangedSince(*old, made, info, render);
    unchanged = since.has_value();
    // What the file holds once this export is done: what is signed.
    const std::string& in_file = unchanged ? *old : made.bytes;
    const std::string made_at = since ? (since->generated.empty() ? generated : since->generated) : generated;
    if (!unchanged) {
      SafeFile file(*path, PrintableName(*output));
      file.Write(made.bytes);
      file.Commit();
    }
    // The signature after the list, and kept while it is still the board
    // key's signature of the file: so an export after one that stopped
    // between the two mends it.
    if (sign) {
      const auto old_signature = ReadExisting(*signature_path, 8192);
      const bool still_good =
          unchanged && old_signature && board::MinisignVerify(key->public_key(), in_file, *old_signature).good;
      if (!still_good) {
        const std::string signature =
            board::MinisignSign(*key, in_file, TrustedComment(made_at, fs::path(*output)),
                                "signature from zelto board key " + key->public_key().IdText());
        SafeFile file(*signature_path, PrintableName(signature_path->string()));
        file.Write(signature);
        file.Commit();
      }
    } else if (!unchanged && fs::exists(*signature_path)) {
      std::fprintf(stderr, "zelto export: %s no longer matches the list (export with --sign to sign it again)\n",
                   PrintableName(signature_path->string()).c_str());
    }
  }

  const size_t written = list.size() - left_out;
  if (left_out > 0)
    std::fprintf(stderr,
                 "zelto export: %zu %s left out of the dialing directory: %s neither an address nor a phone "
                 "number (a comment in the file names each)\n",
                 left_out, left_out == 1 ? "entry" : "entries", left_out == 1 ? "its number is" : "their numbers are");
  const std::string_view format_name = formats::FormatName(format);
  if (path && unchanged)
    std::fprintf(call.out, "%zu %s in %s (%.*s) as before: the file is left as it was\n", written,
                 written == 1 ? "entry" : "entries", PrintableName(*output).c_str(),
                 static_cast<int>(format_name.size()), format_name.data());
  else if (path)
    std::fprintf(call.out, "%zu %s written to %s (%.*s)\n", written, written == 1 ? "entry" : "entries",
                 PrintableName(*output).c_str(), static_cast<int>(format_name.size()), format_name.data());
  return kDone;
}

constexpr OptionRule kExportOptions[] = {{"--format", true}, {"--output", true}, {"--title", true},
                                         {"--sign", false},   {"--reported", false}};

}  // namespace

const Command kExportCommand = {"export", "write the whole list as syncterm.lst, CSV, JSON or HTML",
                                "usage: zelto export [--format syncterm|csv|json|html] [--output FILE] [--title TEXT] [--sign]\n"
                                "                    [--reported]\n"
                                "Writes the whole list, to standard output unless --output names a file.\n"
                                "A syncterm.lst (CP437) holds one section per entry; an entry whose number\n"
                                "is neither an address nor a phone number stands in it as a comment. CSV,\n"
                                "JSON and the HTML page (one self-contained file, for a web site) are UTF-8;\n"
                                "once zelto check has run, the JSON tells when each board last answered\n"
    "and the page also how it answered over its last checks. The page can be\n"
    "searched and sorted with JavaScript, and shows the whole list without.\n"
                                "  --format FORMAT     syncterm, csv, json or html (default: from the name\n"
                                "                      of --output: .lst, .csv, .json, .html; else syncterm)\n"
                                "  --output FILE       write FILE whole, under a temporary name renamed over\n"
                                "                      it once complete, keeping its owner, group and mode;\n"
                                "                      never a file of the board (- for standard output)\n"
                                "  --title TEXT        the board's name in the heading (default: the name of\n"
                                "                      the board directory)\n"
                                "  --reported          the page marks the boards callers reported wrong\n"
                                "                      (open reports: see zelto reports)\n"
                                "  --sign              with --output: sign FILE with the board's key (zelto.key)\n"
                                "                      into FILE.minisig, minisign's format, the list's time\n"
                                "                      in its trusted comment\n"
                                "An export of a list that has not changed leaves FILE (and FILE.minisig) as\n"
                                "they were, so that followers' conditional requests are answered 304.\n",
                                kExportOptions, RunExport, true, true};

}  // namespace zelto::sysop
