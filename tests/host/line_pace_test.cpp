#include "host/terminal/line_pace.h"

#include <gtest/gtest.h>

namespace zelto::host {
namespace {

using std::chrono::milliseconds;

// A line is behind when it holds more than it carried in the last quarter
// second, judged only once that long has been seen.
TEST(LinePace, BehindOnlyWhenTheQueueOutgrowsWhatTheLineCarriesInAQuarterSecond) {
  const struct {
    const char* name;
    size_t bytes_per_step;  // sent every 10 ms
    size_t carried_per_step;
    int steps_in_flight;  // a far line's round trip: its last bytes not yet acknowledged
    bool behind;
  } lines[] = {
      {"fast and near: takes all", 50, 50, 0, false},
      {"fast and far: 30 ms in flight", 50, 50, 3, false},
      {"2400 bps behind a wipe", 90, 2, 0, true},
      {"idle", 0, 0, 0, false},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.name);
    LinePace pace;
    const TimePoint start{};
    size_t sent = 0, taken = 0;
    bool behind = false;
    for (int step = 0; step < 40; ++step) {
      const TimePoint now = start + milliseconds(10 * step);
      sent += l.bytes_per_step;
      taken = std::min(sent, taken + l.carried_per_step);
      const size_t in_flight = std::min(sent, static_cast<size_t>(l.steps_in_flight) * l.bytes_per_step);
      const size_t queued = std::max(sent - taken, in_flight);
      behind = pace.Behind(now, sent, queued);
      if (step < 25) {
        EXPECT_FALSE(behind) << "judged before a quarter second was seen, at step " << step;
      }
    }
    EXPECT_EQ(behind, l.behind);
  }
}

}  // namespace
}  // namespace zelto::host
