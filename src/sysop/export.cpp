// zelto export: the whole list as a syncterm.lst, CSV, JSON or an HTML page,
// on standard output or into a file.
//
// The list is read under the shared lock and the lock let go before a byte
// is written, so a slow pipe never keeps the door waiting. A file named by
// --output is written beside itself under a temporary name, brought to disk
// and renamed over the old one, so a web server or a downloader never sees
// half a list, and a failed export leaves the old file as it was.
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

#include "board/address.h"
#include "board/board_key.h"
#include "board/ascii.h"
#include "board/check_results.h"
#include "board/journal.h"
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

// Where --output puts the list: the file a symbolic link names, so the link
// stays. Refuses what is no plain file (a device, a pipe: rename would
// replace it) and the board's own files (zelto.dat, zelto.ini, a screen...).
fs::path OutputPath(const std::string& output, const Invocation& call) {
  if (output.empty()) throw Failure::Usage("--output: needs a file name");
  std::error_code error;
  fs::path path = output;
  if (fs::is_symlink(fs::symlink_status(path, error))) path = fs::weakly_canonical(path, error);
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw Failure::Work(PrintableName(output) + ": not a plain file (leave out --output to write to standard output)");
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
// once whole; removed again when anything fails.
class SafeFile {
 public:
  SafeFile(fs::path path, std::string shown) : path_(std::move(path)), shown_(std::move(shown)) {
    fd_ = board::CreateTemporary(path_, 0666, temp_);
    if (fd_ < 0) {
      temp_.clear();  // none was made
      Fail(shown_);
    }
    // The file replaced keeps its owner, group and permissions (a web
    // server may read it by its group); a new one has the umask's. The
    // owner first: a change of owner clears the set-id bits.
    struct stat old {};
    if (::stat(path_.c_str(), &old) != 0) return;
    struct stat made {};
    if (::fstat(fd_, &made) != 0) Fail(shown_);
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd_, old.st_uid, old.st_gid) != 0)
      Fail(shown_ + ": cannot keep its owner and group");
    if (::fchmod(fd_, old.st_mode & 07777) != 0) Fail(shown_);
  }
  ~SafeFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) ::unlink(temp_.c_str());
  }
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) Fail(shown_);
      bytes.remove_prefix(static_cast<size_t>(wrote));
    }
  }

  void Commit() {
    if (::fsync(fd_) != 0) Fail(shown_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(shown_);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail(shown_);
    done_ = true;
  }

 private:
  // Also from the constructor, whose failure no destructor follows: the
  // temporary file goes here.
  [[noreturn]] void Fail(const std::string& what) {
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
    done_ = true;
    throw Failure::Work(what + ": " + std::strerror(error) + " (nothing written over)");
  }

  fs::path path_, temp_;
  std::string shown_;
  int fd_ = -1;
  bool done_ = false;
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
  try {
    if (const auto key = board::BoardPublicKey(board)) origins.self = key->Line();
    origins.known = sync::LoadOrigins(board);
    origins.copies = sync::CopiesOf(sync::LoadState(board));
    if (sync::UpdateOwn(origins.known, list, origins.copies, std::time(nullptr)))
      sync::SaveOrigins(board, origins.known);
  } catch (const std::runtime_error& error) {
    throw Failure::Work(error.what());
  }
  origins.removed = sync::RemovalsOf(origins.known, origins.self);
  return origins;
}

void WriteOut(std::FILE* out, std::string& bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
    throw Failure::Work(std::string("standard output: ") + std::strerror(errno));
  bytes.clear();
}

int RunExport(Invocation& call) {
  call.options.NoPlain();
  const formats::Format format = FormatFor(call.options);
  const auto output = call.options.Value("--output");
  std::optional<fs::path> path;
  if (output && *output != "-") path = OutputPath(*output, call);  // "-": standard output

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

  // One reading of the clock, so the date and the time never fall on two days.
  const std::string generated = board::FormatUtc(std::time(nullptr));
  formats::ExportInfo info{TitleFor(call), generated.substr(0, 10), with_status};
  info.generated = generated;
  info.removed = std::move(origins.removed);
  const auto writer = formats::MakeWriter(format, info);
  std::optional<SafeFile> file;
  if (path) file.emplace(*path, PrintableName(*output));
  auto flush = [&] {
    if (file) {
      file->Write(writer->out());
      writer->out().clear();
    } else {
      WriteOut(call.out, writer->out());
    }
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const board::Record record = list[i];
    writer->Add(record, with_status ? status_of(record) : formats::EntryStatus{});
    if (writer->out().size() >= kChunk) flush();
  }
  writer->Finish();
  flush();
  if (file) {
    file->Commit();
  } else if (std::fflush(call.out) != 0 || std::ferror(call.out)) {
    throw Failure::Work(std::string("standard output: ") + std::strerror(errno));
  }

  const size_t written = list.size() - writer->left_out();
  if (writer->left_out() > 0)
    std::fprintf(stderr,
                 "zelto export: %zu %s left out of the dialing directory: %s neither an address nor a phone "
                 "number (a comment in the file names each)\n",
                 writer->left_out(), writer->left_out() == 1 ? "entry" : "entries",
                 writer->left_out() == 1 ? "its number is" : "their numbers are");
  if (file)
    std::fprintf(call.out, "%zu %s written to %s (%.*s)\n", written, written == 1 ? "entry" : "entries",
                 PrintableName(*output).c_str(), static_cast<int>(formats::FormatName(format).size()),
                 formats::FormatName(format).data());
  return kDone;
}

constexpr OptionRule kExportOptions[] = {{"--format", true}, {"--output", true}, {"--title", true}};

}  // namespace

const Command kExportCommand = {"export", "write the whole list as syncterm.lst, CSV, JSON or HTML",
                                "usage: zelto export [--format syncterm|csv|json|html] [--output FILE] [--title TEXT]\n"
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
                                "                      the board directory)\n",
                                kExportOptions, RunExport, true, true};

}  // namespace zelto::sysop
