// Time for the plug-in: pauses kept against absolute deadlines, the clock in
// seconds, and the pseudo-random generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zelto::host {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Works out when each pause ends. A pause that follows the previous one
// closely starts where that one was due to end, not where it did end, so a
// run of short pauses takes the sum of their lengths and does not drift by an
// oversleep per pause.
class PauseClock {
 public:
  // scale multiplies every pause (0: no pauses at all).
  explicit PauseClock(double scale) : scale_(scale) {}

  // The deadline of a pause of ms milliseconds asked for at now; nothing when
  // the pause is none (ms of 0 or less, or a scale of 0).
  std::optional<TimePoint> Deadline(TimePoint now, int32_t ms);

  // How late a pause may start and still be counted from the previous
  // deadline; a later one (after waiting for a key, say) starts afresh.
  static constexpr std::chrono::milliseconds kChainWindow{50};

 private:
  double scale_;
  std::optional<TimePoint> last_;
};

// The plug-in's pseudo-random numbers: a linear congruential generator of our
// own, so a seed gives the same sequence on every machine.
class Random {
 public:
  void Seed(uint16_t seed) { state_ = seed; }
  // 0 to 32767.
  int16_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int16_t>((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_ = 1;
};

}  // namespace zelto::host
