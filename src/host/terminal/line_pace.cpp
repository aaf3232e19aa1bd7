#include "host/terminal/line_pace.h"

namespace zelto::host {

bool LinePace::Behind(TimePoint now, size_t sent, size_t queued) {
  // The line's own bytes (telnet's) make the queue a little larger than
  // what was sent: never below nothing taken.
  const size_t taken = sent > queued ? sent - queued : 0;
  taken_.emplace_back(now, taken);
  // Keep one look from before the window: what was taken since then is
  // what the line carried in it.
  while (taken_.size() > 1 && taken_[1].first <= now - kWindow) taken_.pop_front();
  if (now - taken_.front().first < kWindow) return false;
  const size_t carried = taken >= taken_.front().second ? taken - taken_.front().second : 0;
  return queued > carried;
}

}  // namespace zelto::host
