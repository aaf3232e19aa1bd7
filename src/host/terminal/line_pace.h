// Whether the caller's line has fallen behind: it holds more bytes than it
// took in the last quarter of a second. A line that keeps up (a fast one,
// however far away: its queue is what is in flight) holds less than it
// carries in that time; a 2400 bps modem line behind a wipe holds more.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

#include "host/clock.h"

namespace zelto::host {

class LinePace {
 public:
  static constexpr std::chrono::milliseconds kWindow{250};

  // sent: every byte sent so far; queued: how many of them the caller has
  // not taken yet. False until a whole window has been seen.
  bool Behind(TimePoint now, size_t sent, size_t queued);

 private:
  std::deque<std::pair<TimePoint, size_t>> taken_;  // (when, bytes taken by then), oldest first
};

}  // namespace zelto::host
