// The list's file formats: a SyncTERM dialing directory (syncterm.lst), CSV
// and JSON, which go both ways, and an HTML page, which is only written.
//
// Each format is a reader from a file's bytes to records and a writer from
// records to bytes; neither touches a file. Both stream: a reader hands each
// entry on as it is read, and a writer keeps only what it has written and
// not yet been taken, so a list of any size passes with little memory.
//
// Text crosses here and nowhere else: records hold CP437 (board/text.h),
// CSV, JSON and HTML are UTF-8, and a dialing directory is read as UTF-8 when
// the whole file is UTF-8 and else as CP437, and is written in CP437, the
// character set a terminal program for BBSes shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/record.h"
#include "board/text.h"

namespace zelto::sysop::formats {

enum class Format { kSyncterm, kCsv, kJson, kHtml };

// "syncterm", "csv", "json", "html".
std::string_view FormatName(Format format);
// The format of that name; nothing for any other.
std::optional<Format> FormatNamed(std::string_view name);
// The format a file's name ends in (.lst, .csv, .json, .htm, .html, in any
// case); nothing for any other.
std::optional<Format> FormatOfPath(std::string_view path);
// False for HTML, which is only written.
bool CanImport(Format format);

// A damaged input: what() is "line N: what is wrong", one line.
class FormatError : public std::runtime_error {
 public:
  FormatError(size_t line, const std::string& message);
  size_t line() const { return line_; }

 private:
  size_t line_;
};

// An entry of the input that gives no record, and why.
struct LeftOut {
  size_t line = 0;     // where the entry starts
  std::string name;    // its name, UTF-8, as the input has it
  std::string reason;  // one line, UTF-8
  bool operator==(const LeftOut&) const = default;
};

// What an import changed on the way in the entries it gave, and what it left
// out, for the sysop.
struct ImportReport {
  board::TextCounts text;     // fields shortened to 79, "?" stored, controls blanked
  size_t names_cut = 0;       // dialing directory names longer than the 30 bytes shown
  size_t octal_or_hex_ports = 0;  // ports read as C reads "023" (19) or "0x17" (23)
  size_t wrapped_ports = 0;       // ports past 16 bits, wrapped as C wraps them (70000 is 4464)
  size_t types_defaulted = 0;     // ConnectionType missing or unknown: taken as SSH
  size_t ports_defaulted = 0;     // Port missing: the type's own port
  size_t default_keys = 0;        // keys before the first section: defaults, no entry
  bool cp437 = false;             // the dialing directory was read as CP437
  // The entries left out: the first kLeftOutKept with their lines and
  // reasons, the rest only counted, so that a list of a million nameless
  // entries costs a number and not a million reasons.
  static constexpr size_t kLeftOutKept = 1000;
  std::vector<LeftOut> left_out;
  size_t left_out_more = 0;
  size_t LeftOutCount() const { return left_out.size() + left_out_more; }
  void LeaveOut(LeftOut entry);
  // Set by the sink once it can use no more records. The reader then reads
  // on to the end (so that a damaged input is still found) but keeps
  // nothing of the entries it meets and hands none on: it counts them here.
  bool full = false;
  size_t past_full = 0;
  // What a zelto-list says of where its entries come from: the origin (""
  // for none) and version (0 for none) of the entry handed to the sink,
  // set just before each call, and the removals it names (the first
  // board::kEntryCapacity of them).
  std::string entry_origin;
  uint64_t entry_version = 0;
  struct Removal {
    std::string number, origin;  // UTF-8, as the list has them
    uint64_t version = 0;
  };
  std::vector<Removal> removed;
};

// Receives each record a reader makes, in the input's order, with the line
// its entry starts on.
using RecordSink = std::function<void(const board::Record& record, size_t line)>;

// Reads input, a whole file, handing each entry to sink and noting in report
// what changed or was left out. Throws FormatError for a damaged input, when
// entries before the damage may already have reached the sink: to store all
// or nothing, read once to check and count, then again to store.
void Import(Format format, std::string_view input, const RecordSink& sink, ImportReport& report);
// The same, collected.
std::vector<board::Record> ImportAll(Format format, std::string_view input, ImportReport& report);

// When a board last answered and was last tried, in seconds since 1970 (UTC),
// for the writers that show it (JSON and HTML); for the page also since
// when it fails and its last tries, oldest first.
struct EntryStatus {
  std::optional<int64_t> last_answered;
  std::optional<int64_t> last_tried;
  std::optional<int64_t> failing_since;  // set while it fails
  std::vector<bool> tries;               // answered or not, at most 60
  bool reported = false;                 // HTML: a caller's report of it is open
  // JSON: where the entry comes from and its version there; nothing for ""
  std::string origin;
  uint64_t version = 0;
};

// What a written list says about itself.
struct ExportInfo {
  std::string board;         // the board's name, UTF-8 (the heading, the directory's comment)
  std::string date;          // when, as the reader should see it: "2025-01-31"
  bool with_status = false;  // HTML: add the columns of what the checks found
  std::string generated = "";  // when, to the second (JSON): "2025-01-31T12:00:00Z"
  // HTML: the fields no entry fills (BlankEverywhere), whose columns the
  // page leaves out; none of them when empty.
  std::vector<board::Field> blank_everywhere = {};
  // JSON: the removals this board tells its followers of, with origins.
  std::vector<ImportReport::Removal> removed = {};
};

// The fields that hold nothing but blanks in every one of records.
std::vector<board::Field> BlankEverywhere(size_t count, const std::function<board::Record(size_t)>& record);

class Writer {
 public:
  virtual ~Writer() = default;
  // Adds the next entry of the list.
  virtual void Add(const board::Record& record, const EntryStatus& status = {}) = 0;
  // Ends the document; call once, after the last Add.
  virtual void Finish() = 0;
  // The bytes written and not yet taken: write them out and clear the string
  // whenever it has grown enough.
  std::string& out() { return out_; }
  // Entries written as a comment saying why, not as entries (a dialing
  // directory's entry needs an address or a phone number).
  size_t left_out() const { return left_out_; }

 protected:
  std::string out_;
  size_t left_out_ = 0;
};

std::unique_ptr<Writer> MakeWriter(Format format, const ExportInfo& info);
// A whole list at once; statuses is empty or holds one status per record.
std::string Export(Format format, std::span<const board::Record> records, const ExportInfo& info,
                   std::span<const EntryStatus> statuses = {});

}  // namespace zelto::sysop::formats
