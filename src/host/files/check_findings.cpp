#include "host/files/check_findings.h"

#include <sys/stat.h>

#include "board/address.h"
#include "call_table/host_services.h"

namespace zelto::host {

namespace {
constexpr int64_t kDay = 24 * 60 * 60;
// A middle dot in CP437, between the two halves of the answered line.
constexpr std::string_view kDot = "\xFA";

std::string Day(int64_t when) { return board::FormatUtc(when).substr(0, 10); }
}  // namespace

int16_t CheckFinding(const board::CheckResult& result, int64_t now, std::string* line) {
  const bool answered_last = !result.tries.empty() ? result.tries.back().answered() : result.outcome == "answered";
  if (answered_last) {
    if (line != nullptr) {
      if (result.tries.size() <= 1) {
        *line = "answered the last check " + std::string(kDot) + " " +
                Day(result.last_answered.value_or(result.last_tried));
      } else {
        *line = "answered " + std::to_string(board::AnsweredTries(result)) + " of the last " +
                std::to_string(result.tries.size()) + " checks " +
                std::string(kDot) + " last " + Day(result.last_answered.value_or(result.last_tried));
      }
    }
    return kStatusAnswered;
  }
  const int64_t since = result.failing_since.value_or(
      !result.tries.empty() ? result.tries.front().when : result.last_tried);
  if (!result.last_answered) {
    if (line != nullptr) *line = "never answered " + std::string(kDot) + " checked since " + Day(since);
    return kStatusNeverAnswered;
  }
  if (line != nullptr) *line = "not answering since " + Day(since);
  const int64_t gone = now - since;
  if (gone < 7 * kDay) return kStatusFailingDays;
  if (gone < 30 * kDay) return kStatusFailingWeeks;
  return kStatusFailingLong;
}

void CheckFindings::Refresh() {
  const Clock::time_point now = Clock::now();
  if (read_once_ && now - looked_ < kRecheckEvery) return;
  looked_ = now;
  const auto path = board_.Find(board::kCheckFileName);
  struct stat st {};
  // Only a regular file is read: a planted FIFO or device must not hold up a
  // caller's key.
  if (!path || ::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    results_ = {};
    inode_ = 0;
    size_ = -1;
    mtime_ns_ = -1;
    read_once_ = true;
    return;
  }
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (read_once_ && st.st_ino == inode_ && st.st_size == size_ && mtime_ns == mtime_ns_) return;
  // A damaged file shows as no findings: the door has nobody to tell, and
  // `zelto doctor` names it.
  results_ = board::LoadCheckResults(board_).results;
  inode_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_ns;
  read_once_ = true;
}

int16_t CheckFindings::StatusOf(std::string_view number, int64_t now, std::string* line) {
  if (line != nullptr) line->clear();
  Refresh();
  const auto key = board::AddressKey(number);
  if (!key) return kStatusNotChecked;
  const board::CheckResult* result = results_.Find(*key);
  if (result == nullptr) return kStatusNotChecked;
  return CheckFinding(*result, now, line);
}

}  // namespace zelto::host
