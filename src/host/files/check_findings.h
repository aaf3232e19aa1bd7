// What the board's last checks found, for the door: zelto.chk read at the
// start of a run and again when a check writes it anew, answered per entry
// from memory, so a row drawn costs no file access.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "board/check_results.h"
#include "board/files.h"

namespace zelto::host {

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
  board::CheckResults results_;
  bool read_once_ = false;
  Clock::time_point looked_{};
  // What zelto.chk was when read: a new one (renamed over it) differs in
  // its inode, and a rewrite in place in its time or size.
  ino_t inode_ = 0;
  off_t size_ = -1;
  int64_t mtime_ns_ = -1;
};

// The finding of one result at Unix time now (a kStatus... number), and in
// words when line is not null.
int16_t CheckFinding(const board::CheckResult& result, int64_t now, std::string* line);

}  // namespace zelto::host
