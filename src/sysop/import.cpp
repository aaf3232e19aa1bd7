// zelto import FILE: adds the boards of a syncterm.lst, CSV or JSON file
// behind the list's entries, all or none.
//
// The file is read whole and checked before the lock is taken, so a damaged
// file stops the import with its line number before anything is written and
// a long file never keeps the door waiting. Under the lock the list's
// addresses are gathered, the file's boards that are new are written in one
// run behind the last entry, and the import is journalled as one change, so
// `zelto undo` takes it back whole.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/address.h"
#include "board/journal.h"
#include "board/store.h"
#include "sysop/change.h"
#include "sysop/fields.h"
#include "sysop/formats/formats.h"
#include "sysop/transfer_commands.h"

namespace zelto::sysop {
namespace {

using board::Field;
using board::Record;
namespace formats = sysop::formats;

// More than any list of boards holds (32,767 entries of a few hundred bytes
// each): a bigger input is refused rather than read into memory.
constexpr size_t kInputMax = size_t{64} << 20;
// Duplicates and left-out entries told one by one; the rest are counted.
constexpr size_t kTold = 10;

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string ReadInput(const std::string& file, std::FILE* in, const std::string& shown) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, std::fclose);
  if (file != "-") {
    owned.reset(std::fopen(file.c_str(), "rb"));
    if (!owned) throw Failure::Work(shown + ": " + std::strerror(errno));
    in = owned.get();
  }
  std::string bytes;
  struct stat status {};
  if (::fstat(::fileno(in), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    bytes.reserve(std::min(static_cast<size_t>(status.st_size), kInputMax) + 1);
  char buffer[1 << 16];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, in)) {
    if (bytes.size() + got > kInputMax) throw Failure::Work(shown + ": larger than 64 MiB, which no list of boards is");
    bytes.append(buffer, got);
  }
  if (std::ferror(in)) throw Failure::Work(shown + ": " + std::strerror(errno));
  return bytes;
}

formats::Format FormatFor(const Options& options, const std::string& file) {
  if (const auto name = options.Value("--format")) {
    const auto format = formats::FormatNamed(*name);
    if (!format) throw Failure::Usage("--format: '" + *name + "' is not syncterm, csv or json");
    if (!formats::CanImport(*format)) throw Failure::Usage("--format: an HTML page is only exported, never imported");
    return *format;
  }
  if (file == "-") throw Failure::Usage("standard input: give its format with --format syncterm, csv or json");
  const auto format = formats::FormatOfPath(file);
  if (!format || !formats::CanImport(*format))
    throw Failure::Usage("'" + PrintableName(file) +
                         "': cannot tell the format from the name (.lst, .csv or .json): give --format");
  return *format;
}

// What the reader changed in one board's texts on the way in, and what it
// made of the dialing directory's numbers: kept for each board so that the
// report counts only the boards added.
struct Notes {
  uint16_t shortened = 0, replaced = 0, controls = 0, invalid = 0;
  uint16_t names_cut = 0, octal_or_hex_ports = 0, types_defaulted = 0, wrapped_ports = 0;
};

struct Totals {
  size_t shortened = 0, replaced = 0, controls = 0, invalid = 0;
  size_t names_cut = 0, octal_or_hex_ports = 0, types_defaulted = 0, wrapped_ports = 0;

  void Add(const Notes& notes) {
    shortened += notes.shortened;
    replaced += notes.replaced;
    controls += notes.controls;
    invalid += notes.invalid;
    names_cut += notes.names_cut;
    octal_or_hex_ports += notes.octal_or_hex_ports;
    types_defaulted += notes.types_defaulted;
    wrapped_ports += notes.wrapped_ports;
  }
};

Totals TotalsOf(const formats::ImportReport& report) {
  Totals totals;
  totals.shortened = report.text.shortened;
  totals.replaced = report.text.replaced;
  totals.controls = report.text.controls;
  totals.invalid = report.text.invalid;
  totals.names_cut = report.names_cut;
  totals.octal_or_hex_ports = report.octal_or_hex_ports;
  totals.types_defaulted = report.types_defaulted;
  totals.wrapped_ports = report.wrapped_ports;
  return totals;
}

uint16_t Grown(size_t now, size_t before) { return static_cast<uint16_t>(std::min<size_t>(now - before, 0xFFFF)); }

// The file's boards, read and checked.
struct Incoming {
  board::RecordList records;
  std::vector<size_t> lines;  // where each board starts in the file
  std::vector<Notes> notes;
  formats::ImportReport report;
};

Incoming ReadBoards(formats::Format format, std::string_view bytes, const std::string& shown) {
  Incoming in;
  Totals before;
  try {
    formats::Import(
        format, bytes,
        [&](const Record& record, size_t line) {
          const Totals now = TotalsOf(in.report);
          in.notes.push_back(Notes{Grown(now.shortened, before.shortened), Grown(now.replaced, before.replaced),
                                   Grown(now.controls, before.controls), Grown(now.invalid, before.invalid),
                                   Grown(now.names_cut, before.names_cut),
                                   Grown(now.octal_or_hex_ports, before.octal_or_hex_ports),
                                   Grown(now.types_defaulted, before.types_defaulted),
                                   Grown(now.wrapped_ports, before.wrapped_ports)});
          before = now;
          in.records.push_back(record);
          in.lines.push_back(line);
        },
        in.report);
  } catch (const formats::FormatError& error) {
    throw Failure::Work(shown + ": " + error.what() + "; nothing imported");
  }
  return in;
}

// What tells two listings of one board apart: the address key (host and
// port without regard to case, a phone number's digits); for an entry
// without an address, all of its texts.
std::string KeyOf(const Record& record) {
  if (auto key = board::AddressKey(record.Text(Field::kNumber))) return "@" + *key;
  std::string key = "=";
  for (const Field field : board::kFields) {
    key += record.Text(field);
    key += '\0';
  }
  return key;
}

// Where a board was seen first: an entry of the list, or a line of the file.
struct Seen {
  bool listed;
  size_t at;
};

struct Skipped {
  size_t line;
  std::string name;  // UTF-8
  Seen earlier;
};

int RunImport(Invocation& call) {
  const std::string& file = call.options.OnlyPlain("a file to import (or - for standard input)");
  const formats::Format format = FormatFor(call.options, file);
  const bool dry = call.options.Has("--dry-run");
  const std::string shown = file == "-" ? "standard input" : PrintableName(file);

  // Boards imported into a directory that is no whole board (made by hand,
  // say) would have no settings: the door shows nothing there.
  if (!call.board.Find("zelto.ini"))
    std::fprintf(stderr,
                 "zelto import: warning: %s holds no zelto.ini, so the door cannot show this board (zelto init "
                 "makes a board from the template)\n",
                 PrintableName(call.board.root().string()).c_str());

  // The file's bytes are let go once read: a board's texts take far less.
  Incoming in = ReadBoards(format, ReadInput(file, call.in, shown), shown);

  board::EntryStore store(call.board, dry ? board::EntryStore::Access::kRead : board::EntryStore::Access::kWrite);
  board::Change change;
  change.what = "import";
  change.note = "from " + shown;
  std::vector<Skipped> skipped;
  Totals totals;
  bool journalled = true;
  {
    auto lock = store.TakeLock();
    const int32_t count = store.Count();
    {
      std::unordered_map<std::string, Seen> seen;
      seen.reserve(static_cast<size_t>(count) + in.records.size());
      store.ForEach([&](int32_t entry, const Record& record) {
        seen.try_emplace(KeyOf(record), Seen{true, static_cast<size_t>(entry)});
      });
      for (size_t i = 0; i < in.records.size(); ++i) {
        const Record record = in.records[i];
        const auto [earlier, fresh] = seen.try_emplace(KeyOf(record), Seen{false, in.lines[i]});
        if (!fresh) {
          skipped.push_back(Skipped{in.lines[i], ShownText(record.Text(Field::kName)), earlier->second});
          continue;
        }
        change.after.Add(count + 1 + static_cast<int32_t>(change.after.size()), record);
        totals.Add(in.notes[i]);
      }
    }
    in.records = board::RecordList();  // the boards to add are in change.after now
    // The keys' tens of thousands of small blocks, freed, would stay with
    // the process while the journal's line (a few MB for a long import)
    // is built: they go back to the system first.
    malloc_trim(0);
    const size_t room = static_cast<size_t>(board::kEntryCapacity - count);
    if (change.after.size() > room)
      throw Failure::Work(shown + " holds " + Plural(change.after.size(), "new board", "new boards") +
                          " and the list has room for " + std::to_string(room) + " (" + std::to_string(count) + " of " +
                          std::to_string(board::kEntryCapacity) + " entries taken): nothing imported");
    if (!dry && !change.after.empty()) {
      board::ListChange write;
      for (size_t i = 0; i < change.after.size(); ++i) write.Put(change.after.numbers[i], change.after.records[i]);
      journalled = Commit("import", store, write, change);
    }
  }

  const formats::ImportReport& report = in.report;
  const size_t added = change.after.size();
  std::string text =
      dry ? "dry run: " + std::to_string(added) + " would be added, " : std::to_string(added) + " added, ";
  text += std::to_string(skipped.size()) + " skipped as duplicates, " +
          std::to_string(totals.shortened + totals.names_cut) + " shortened";
  if (report.LeftOutCount() > 0) text += ", " + std::to_string(report.LeftOutCount()) + " left out";
  text += dry ? "; nothing written\n" : "\n";
  auto note = [&](size_t n, const char* one, const char* many) {
    if (n > 0) text += "  " + Plural(n, one, many) + "\n";
  };
  note(totals.names_cut, "name cut to the 30 characters SyncTERM shows",
       "names cut to the 30 characters SyncTERM shows");
  note(totals.replaced, "character CP437 lacks stored as \"?\"", "characters CP437 lacks stored as \"?\"");
  note(totals.invalid, "broken UTF-8 sequence stored as \"?\"", "broken UTF-8 sequences stored as \"?\"");
  note(totals.controls, "control character stored as a blank", "control characters stored as blanks");
  note(totals.octal_or_hex_ports, "port with a leading 0 read as SyncTERM reads it (023 is port 19)",
       "ports with a leading 0 read as SyncTERM reads them (023 is port 19)");
  note(totals.wrapped_ports, "port past 65535 or below 0 wrapped as SyncTERM wraps it (70000 is port 4464)",
       "ports past 65535 or below 0 wrapped as SyncTERM wraps them (70000 is port 4464)");
  note(totals.types_defaulted, "board without a known ConnectionType taken as SSH, as SyncTERM takes it",
       "boards without a known ConnectionType taken as SSH, as SyncTERM takes them");
  note(report.default_keys, "key before the first section passed over (defaults, no board)",
       "keys before the first section passed over (defaults, no board)");
  if (report.cp437 && added > 0) text += "  the file was read as CP437\n";
  for (size_t i = 0; i < skipped.size() && i < kTold; ++i) {
    const Skipped& s = skipped[i];
    text += "  line " + std::to_string(s.line) + ": " + s.name + ": skipped, the same board as " +
            (s.earlier.listed ? "entry " : "line ") + std::to_string(s.earlier.at) + "\n";
  }
  if (skipped.size() > kTold) text += "  ... and " + std::to_string(skipped.size() - kTold) + " more skipped\n";
  for (size_t i = 0; i < report.left_out.size() && i < kTold; ++i) {
    const formats::LeftOut& left = report.left_out[i];
    text += "  line " + std::to_string(left.line) + ": " + (left.name.empty() ? "" : left.name + ": ") +
            "left out: " + left.reason + "\n";
  }
  if (report.LeftOutCount() > kTold)
    text += "  ... and " + std::to_string(report.LeftOutCount() - kTold) + " more left out\n";
  std::fwrite(text.data(), 1, text.size(), call.out);
  return journalled ? kDone : kCouldNotWork;
}

constexpr OptionRule kImportOptions[] = {{"--format", true}, {"--dry-run", false}};

}  // namespace

const Command kImportCommand = {"import", "add the boards of a syncterm.lst, CSV or JSON file",
                                "usage: zelto import FILE [--format syncterm|csv|json] [--dry-run]\n"
                                "Adds the file's boards behind the list's entries, all at once, as one change\n"
                                "of the journal (zelto undo takes it back). A board whose address (host and\n"
                                "port, or phone number) is already listed, or stands earlier in the file, is\n"
                                "skipped. FILE - reads standard input. A damaged file stops the import, with\n"
                                "its line number, before anything is written. Texts are stored as CP437, at\n"
                                "most 79 characters; what had to change is counted.\n"
                                "  --format FORMAT     syncterm, csv or json (default: from the name: .lst,\n"
                                "                      .csv, .json)\n"
                                "  --dry-run           tell what would be added, and write nothing\n",
                                kImportOptions, RunImport};

}  // namespace zelto::sysop
