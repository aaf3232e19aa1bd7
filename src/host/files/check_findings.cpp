#include "host/files/check_findings.h"

#include <sys/stat.h>

#include <algorithm>

#include "board/address.h"
#include "board/fnv.h"
#include "board/utc.h"
#include "call_table/host_services.h"

namespace zelto::host {

namespace {
constexpr int64_t kDay = 24 * 60 * 60;
// A middle dot in CP437, between the two halves of the answered line.
constexpr std::string_view kDot = "\xFA";

std::string Day(int64_t when) { return board::FormatUtc(when).substr(0, 10); }

bool ByHash(const std::pair<uint64_t, Finding>& a, const std::pair<uint64_t, Finding>& b) { return a.first < b.first; }
}  // namespace

Finding Finding::Of(const board::CheckResult& result) {
  Finding finding;
  finding.last_tried = result.last_tried;
  finding.last_answered = result.last_answered.value_or(0);
  finding.answered_last = !result.tries.empty() ? result.tries.back().answered() : result.outcome == "answered";
  finding.since = result.failing_since.value_or(!result.tries.empty() ? result.tries.front().when : result.last_tried);
  finding.kept = static_cast<uint16_t>(result.tries.size());
  finding.answered = static_cast<uint16_t>(board::AnsweredTries(result));
  return finding;
}

int16_t CheckFinding(const Finding& finding, int64_t now, std::string* line) {
  if (finding.answered_last) {
    if (line != nullptr) {
      const int64_t last = finding.last_answered != 0 ? finding.last_answered : finding.last_tried;
      if (finding.kept <= 1) {
        *line = "answered the last check " + std::string(kDot) + " " + Day(last);
      } else {
        *line = "answered " + std::to_string(finding.answered) + " of the last " + std::to_string(finding.kept) +
                " checks " + std::string(kDot) + " last " + Day(last);
      }
    }
    return kStatusAnswered;
  }
  if (finding.last_answered == 0) {
    if (line != nullptr) *line = "never answered " + std::string(kDot) + " checked since " + Day(finding.since);
    return kStatusNeverAnswered;
  }
  if (line != nullptr) *line = "not answering since " + Day(finding.since);
  const int64_t gone = now - finding.since;
  if (gone < 7 * kDay) return kStatusFailingDays;
  if (gone < 30 * kDay) return kStatusFailingWeeks;
  return kStatusFailingLong;
}

void CheckFindings::Refresh() {
  const Clock::time_point now = Clock::now();
  if (read_once_ && now - looked_ < kRecheckEvery) return;
  looked_ = now;
  read_once_ = true;
  const auto path = board_.Find(board::kCheckFileName);
  struct stat st {};
  // Only a regular file is read: a planted FIFO or device must not hold up a
  // caller's key.
  if (!path || ::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    findings_.clear();
    inode_ = 0;
    size_ = -1;
    mtime_ns_ = -1;
    return;
  }
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (st.st_ino == inode_ && st.st_size == size_ && mtime_ns == mtime_ns_) return;
  // A damaged file shows as no findings: the door has nobody to tell, and
  // `zelto doctor` names it.
  std::vector<std::pair<uint64_t, Finding>> read;
  const bool whole = board::ForEachCheckResult(board_, [&](std::string_view address, const board::CheckResult& result) {
    read.emplace_back(board::Fnv1a64(address), Finding::Of(result));
  });
  if (!whole) read.clear();
  std::sort(read.begin(), read.end(), ByHash);
  read.shrink_to_fit();
  findings_ = std::move(read);
  inode_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_ns;
}

int16_t CheckFindings::StatusOf(std::string_view number, int64_t now, std::string* line) {
  if (line != nullptr) line->clear();
  Refresh();
  const auto key = board::AddressKey(number);
  if (!key) return kStatusNotChecked;
  const uint64_t hash = board::Fnv1a64(*key);
  const auto it = std::lower_bound(findings_.begin(), findings_.end(), std::pair<uint64_t, Finding>{hash, {}}, ByHash);
  if (it == findings_.end() || it->first != hash) return kStatusNotChecked;
  return CheckFinding(it->second, now, line);
}

}  // namespace zelto::host
