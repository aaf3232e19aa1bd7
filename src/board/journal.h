// The journal: zelto.log in the board directory, one line of JSON for every
// change to the list, by the door (add, edit, delete) or by a sysop command (add,
// edit, delete, import, sort, undo). Lines are only ever appended, each under
// the entry file's lock and after the change it tells of is on disk; an undo
// is a new change computed from a line, never an edit of the file.
//
// A line:
//   {"id":"3f9a0c1e","time":"2026-11-01T12:34:56Z","who":"sysop","what":"edit",
//    "before":[{"entry":4,"name":"Alpha",...}],"after":[{"entry":4,"name":"Alpha BBS",...}]}
// with "note" (what the change was made from: an import's file, a sort's key),
// "undoes" (the id an undo reverses) and "from" (where a door caller was
// connected from: "203.0.113.5:4711") when they are set. Every record is
// whole: its number in the list at the time and all eight fields by their
// names ("name", "sysop", "number", "disk", "nodes", "speed", "comment1",
// "comment2"). The board's CP437 bytes are written as the characters they
// show (a byte below 128 as itself), so the file is UTF-8 and every byte
// comes back as it was.
//
// A sort and its undo hold the new order instead: "order", the old entry
// number of each entry in turn, and "hashes", a hash of each record's texts
// in the new order (16 hex digits), so undo can tell the list has not
// changed since.
//
// What a change did follows from its two sides: entries only after, added;
// only before, removed; one before and one after, one entry replaced; an
// order (or, in older journals, the whole list before and after), put in
// another order. Keys a reader does not know are passed over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/files.h"
#include "board/record_list.h"
#include "board/store.h"

namespace zelto::board {

inline constexpr std::string_view kJournalFileName = "zelto.log";

// Records of one side of a change, each with its entry number at the time.
struct JournalEntries {
  std::vector<int32_t> numbers;
  RecordList records;

  void Add(int32_t entry, const Record& record) {
    numbers.push_back(entry);
    records.push_back(record);
  }
  size_t size() const { return numbers.size(); }
  bool empty() const { return numbers.empty(); }
};

// The who of the sysop's changes (the commands, the door at the console), and
// of a caller the door knows no name of (no drop file).
inline constexpr std::string_view kSysopWho = "sysop";
inline constexpr std::string_view kNamelessWho = "caller";

struct Change {
  std::string id;      // 16 hex digits (8 in older journals); set by Append
  std::string time;    // UTC, ISO 8601 to the second; set by Append
  std::string who;     // the caller's name (CP437) or "sysop"
  std::string what;    // add, edit, delete, import, sort, undo, ...
  std::string note;    // what the change was made from, if anything
  std::string undoes;  // for an undo: the id of the change it reverses
  std::string recovers;  // for a recover: the id of the change it finished
  std::string from;    // a door caller's address ("203.0.113.5:4711"), if known
  JournalEntries before;
  JournalEntries after;
  // Records behind a blank slot (which no list shows) that the change wrote
  // over, kept here so that nothing is lost unjournalled ("hidden").
  JournalEntries hidden;
  // A new order of the whole list ("order", "hashes"), in place of its
  // records twice: order[i] is the entry number before the change of the
  // record that is entry i + 1 after it, hashes[i] that record's RecordHash.
  std::vector<int32_t> order;
  std::vector<uint64_t> hashes;
  // For a compact: the ids of the changes it dropped from the journal.
  std::vector<std::string> dropped;
};

// A field's text (CP437) as a line writes it, quoted: for finding lines that
// may hold a record without parsing them.
std::string QuotedJournalText(std::string_view text);

// The "what" of a line, read from its first bytes without parsing it
// (empty when it is not found there).
std::string_view JournalLineWhat(std::string_view line);

// A hash of a record's texts (RecordList::Packed), for the lines that tell
// of records without holding them.
uint64_t RecordHash(std::string_view packed);

class Journal {
 public:
  explicit Journal(const BoardDir& board);

  // Appends change as one line, setting its id and time first. The caller
  // holds the entry file's exclusive lock, so lines stand in the order of
  // the changes, and has brought the change to disk. Throws StoreError when
  // the line cannot be written whole.
  void Append(Change& change);

  // Calls fn for every change, oldest first, until it returns false. A line
  // that is not a change (a line cut short by a crash, say) goes to
  // damaged with its line number and what is wrong, and reading goes on. A
  // missing journal has no lines. Throws StoreError when the file cannot be
  // read.
  void ForEach(const std::function<bool(const Change&)>& fn,
               const std::function<void(size_t line, const std::string& what)>& damaged) const;
  // The same for the lines whose "what" (JournalLineWhat) wanted takes; the
  // others are passed over unparsed.
  void ForEach(const std::function<bool(const Change&)>& fn,
               const std::function<void(size_t line, const std::string& what)>& damaged,
               const std::function<bool(std::string_view what)>& wanted) const;

  // Calls fn for every line, newest first, until it returns false, reading
  // the file from its end in blocks: memory holds the longest line, never
  // the file. Throws StoreError when the file cannot be read.
  void ForEachLineBackward(const std::function<bool(std::string_view line)>& fn) const;

  // Drops the changes from before `before` (a time as the lines write it),
  // leaving in their place one "compact" line that names them; gives how
  // many were dropped. The caller holds zelto.dat's exclusive lock, and no
  // change is pending. The file is written anew beside the old one and put
  // in its place. Throws StoreError.
  size_t Compact(const std::string& before, std::string_view who);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets change's id (64 random bits) and time (now), as Append does.
void StampJournalLine(Change& change);
// The line Append writes for change, without its newline, whole or handed to
// put in pieces; and the change a line holds, or a StoreError saying what is
// wrong with it.
std::string JournalLine(const Change& change);
void WriteJournalLine(const Change& change, const std::function<void(std::string_view)>& put);
Change ParseJournalLine(std::string_view line);

// True when the journal open as fd, size bytes long, ends inside a line (one
// cut short by an earlier failure).
bool JournalEndsCut(int fd, int64_t size);
// The bytes appended for change to a journal: the line and its line end,
// after a line end of their own when the journal ends inside a line
// (end_cut_line), so that the line cut short does not swallow this one.
void WriteJournalText(const Change& change, bool end_cut_line, const std::function<void(std::string_view)>& put);

}  // namespace zelto::board
