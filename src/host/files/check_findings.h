// What the board's last checks found, for the door: zelto.chk read at the
// start of a run and again when a check writes it anew, answered per entry
// from memory, so a row drawn costs no file access.
//
// Each caller's process keeps only a few bytes per address (a hash of the
// address and the times and counts a mark and its line need), read from the
// file one result at a time: a full list's 24 MiB of results costs a caller
// about 1 MiB, not the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "board/check_results.h"
#include "board/files.h"

namespace zelto::host {

// What a mark and its line need of one result.
struct Finding {
  int64_t last_tried = 0;
  int64_t last_answered = 0;  // 0: never
  int64_t since = 0;          // failing since (or first tried, never answered)
  uint16_t answered = 0;      // of the tries kept
  uint16_t kept = 0;          // tries kept
  bool answered_last = false;

  static Finding Of(const board::CheckResult& result);
};

// The finding at Unix time now, as a kStatus... number of the call table,
// and in words (CP437) when line is not null.
int16_t CheckFinding(const Finding& finding, int64_t now, std::string* line);
inline int16_t CheckFinding(const board::CheckResult& result, int64_t now, std::string* line) {
  return CheckFinding(Finding::Of(result), now, line);
}

class CheckFindings {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a result read stands before zelto.chk is looked at again: a
  // check writes it at most once a run, and a key must not cost a stat.
  static constexpr std::chrono::seconds kRecheckEvery{5};

  explicit CheckFindings(board::BoardDir board) : board_(std::move(board)) {}

  // The finding for a record's Number, as a kStatus... number of the call
  // table, at Unix time now; line (when not null) gets it in words, CP437,
  // empty when the board was never checked.
  int16_t StatusOf(std::string_view number, int64_t now, std::string* line);

 private:
  void Refresh();

  board::BoardDir board_;
  // By the hash of the address key, sorted for a binary search.
  std::vector<std::pair<uint64_t, Finding>> findings_;
  bool read_once_ = false;
  Clock::time_point looked_{};
  // What zelto.chk was when read: a new one (renamed over it) differs in
  // its inode, and a rewrite in place in its time or size.
  ino_t inode_ = 0;
  off_t size_ = -1;
  int64_t mtime_ns_ = -1;
};

}  // namespace zelto::host
