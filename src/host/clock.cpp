#include "host/clock.h"

namespace zelto::host {

std::optional<TimePoint> PauseClock::Deadline(TimePoint now, int32_t ms) {
  if (ms <= 0 || scale_ <= 0) return std::nullopt;
  const auto length = std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double, std::milli>(static_cast<double>(ms) * scale_));
  TimePoint start = now;
  if (last_ && now >= *last_ && now - *last_ <= kChainWindow) start = *last_;
  last_ = start + length;
  return last_;
}

}  // namespace zelto::host
