// What `zelto check` found, kept beside the list in "zelto.chk": for each
// board's address, when it was last tried, when it last answered, how many
// checks in a row it has failed and since when, the last line it said, and
// its last 60 tries.
//
// Results are keyed by the entry's address, never by its place in the list,
// so they follow an entry that moves, and zelto.dat is never touched. The
// file is JSON:
//
//   {"zelto_check": 1,
//    "results": {"telnet://bbs.example.org:23": {
//        "last_tried": "2026-11-01T04:00:02Z", "outcome": "refused",
//        "last_answered": "2026-10-30T04:00:01Z", "failures": 2,
//        "failing_since": "2026-10-31T04:00:03Z", "banner": "Welcome to ...",
//        "tries": "1793505601a 86400a 86402r 86398r"}}}
//
// "tries" is the history, oldest first, in one compact string: the first
// try's Unix time, then each try's seconds after the one before, each with
// a letter for its outcome (a answered, r refused, t timeout, n unknown
// name, x reset, c closed, u unreachable, l lookup failed, f any other
// failure). A file written before the history was kept has no "tries"; it
// reads as a board with no history yet, which the next check starts.
//
// Times are UTC. Only the check writes the file, whole (a new file renamed
// over the old one), under a lock that also keeps a second check from
// running; readers need no lock and always see a whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/files.h"
#include "board/utc.h"  // the file's times

namespace zelto::board {

inline constexpr std::string_view kCheckFileName = "zelto.chk";
// The empty file the check's lock stands on, never renamed.
inline constexpr std::string_view kCheckLockName = "zelto.chk.lock";
// A results file larger than this is taken as damaged, not read.
inline constexpr size_t kCheckFileMax = 64u << 20;

// The tries kept per address; older ones are dropped as new ones come.
inline constexpr size_t kTriesKept = 60;

struct CheckTry {
  int64_t when = 0;  // Unix time, seconds
  char code = 'f';   // the outcome's letter; 'a' when the board answered
  bool answered() const { return code == 'a'; }
  bool operator==(const CheckTry&) const = default;
};

struct CheckResult {
  int64_t last_tried = 0;                 // Unix time, seconds
  std::string outcome;                    // of the last try: "answered", "refused", ...
  std::optional<int64_t> last_answered;   // never, when empty
  int64_t failures = 0;                   // checks in a row that failed, up to the last
  std::optional<int64_t> failing_since;   // the first check of those failures
  std::string banner;                     // UTF-8; from the last answer that said a line
  std::vector<CheckTry> tries;            // oldest first, at most kTriesKept

  bool operator==(const CheckResult&) const = default;
};

class CheckResults {
 public:
  // The result kept for an address key; null when it was never checked.
  const CheckResult* Find(std::string_view address) const;

  // Records one try of the address at time when: its outcome's name, and,
  // when it answered, what it said (an empty banner keeps the one before).
  void Record(std::string_view address, int64_t when, bool answered, std::string_view outcome,
              std::string_view banner);

  const std::map<std::string, CheckResult, std::less<>>& all() const { return results_; }
  std::map<std::string, CheckResult, std::less<>>& all() { return results_; }

  bool operator==(const CheckResults&) const = default;

 private:
  std::map<std::string, CheckResult, std::less<>> results_;
};

// True when the board has failed every check over at least days days (from
// its first failure in a row to its last try) and at least three in a row.
bool FailedLongEnough(const CheckResult& result, int64_t days);

// The result in words, for the sysop: "answered 2026-11-01T04:00:02Z" while
// the board answers, else "down since 2026-10-30T04:00:01Z (3 checks), last
// answered 2026-10-29T04:00:05Z" (or "never answered").
std::string Standing(const CheckResult& result);

// How many of the tries kept answered.
size_t AnsweredTries(const CheckResult& result);

// The results as the file holds them, and back. Parsing fails only on text
// that is not the file's JSON at all (error says where); single results that
// are damaged are dropped and counted in dropped.
std::string FormatCheckResults(const CheckResults& results);
std::optional<CheckResults> ParseCheckResults(std::string_view text, std::string& error, size_t& dropped);

// Reads the board's results for showing them. A missing file gives none; a
// damaged one gives none and a one-line note on what was wrong.
struct LoadedCheckResults {
  CheckResults results;
  std::string note;  // empty when the file was whole or missing
};
LoadedCheckResults LoadCheckResults(const BoardDir& board);

// Reads the board's results one at a time, handing each to fn as soon as it
// is read, so that what is held is one result, never the whole file: for a
// reader that keeps only a little of each (the door's marks). A missing
// file gives none and true; a file that is no regular one, too large or not
// the results' JSON at all gives false (fn may have been called for the
// results before the damage). Damaged single results are passed over.
bool ForEachCheckResult(const BoardDir& board,
                        const std::function<void(std::string_view address, const CheckResult& result)>& fn);

// The check's hold on zelto.chk for the whole of a run: taken at its start
// (on zelto.chk.lock, which stays in place while zelto.chk is replaced), so
// that a second check refuses to start, and the only way to write the file.
class CheckFileLock {
 public:
  enum class Status { kTaken, kBusy, kFailed };
  // Takes the lock without waiting: kBusy when another check holds it,
  // kFailed (with error) when the file cannot be opened or locked.
  static Status Take(const BoardDir& board, std::unique_ptr<CheckFileLock>& lock, std::string& error);
  ~CheckFileLock();
  CheckFileLock(const CheckFileLock&) = delete;
  CheckFileLock& operator=(const CheckFileLock&) = delete;

  // The results as the file held them when the lock was taken. A damaged
  // file gives none and a note; it is kept as "zelto.chk.damaged" when the
  // results are next saved.
  const LoadedCheckResults& loaded() const { return loaded_; }

  // Writes the results whole: a new file, synced, renamed over the old one.
  // False with error when the file could not be written; the old one stays.
  bool Save(const CheckResults& results, std::string& error);

 private:
  CheckFileLock(const BoardDir& board, int fd) : board_(board), fd_(fd) {}
  BoardDir board_;
  int fd_;
  LoadedCheckResults loaded_;
  bool damaged_ = false;
};

}  // namespace zelto::board
