// Pause deadlines, the key poll's schedule and the generator, on made-up
// times: nothing here sleeps.
#include "host/clock.h"

#include <gtest/gtest.h>

#include "host/session.h"

namespace zelto::host {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const TimePoint kStart = TimePoint() + std::chrono::hours(1);

TEST(PauseClock, RunsOfPausesDoNotDrift) {
  PauseClock clock(1.0);
  TimePoint now = kStart;
  TimePoint deadline;
  for (int i = 0; i < 1920; ++i) {
    deadline = *clock.Deadline(now, 2);
    now = deadline + microseconds(300);  // every wake-up is late
  }
  EXPECT_EQ(deadline - kStart, milliseconds(3840));
}

TEST(PauseClock, APauseAfterAWaitStartsAfresh) {
  PauseClock clock(1.0);
  EXPECT_EQ(*clock.Deadline(kStart, 100), kStart + milliseconds(100));
  TimePoint later = kStart + std::chrono::seconds(5);  // a key wait in between
  EXPECT_EQ(*clock.Deadline(later, 50), later + milliseconds(50));
}

TEST(PauseClock, NoneForZeroNegativeOrScaleZero) {
  PauseClock clock(1.0);
  EXPECT_EQ(clock.Deadline(kStart, 0), std::nullopt);
  EXPECT_EQ(clock.Deadline(kStart, -200), std::nullopt);
  PauseClock none(0.0);
  EXPECT_EQ(none.Deadline(kStart, 1500), std::nullopt);
  PauseClock half(0.5);
  EXPECT_EQ(*half.Deadline(kStart, 1500), kStart + milliseconds(750));
}

TEST(EmptyPollDeadline, TimedOnlyForTheWaitAfterAnEsc) {
  // The thousand polls after an Esc end 40 ms after it, however late each ran.
  EXPECT_EQ(EmptyPollDeadline(true, kStart, 0), kStart + microseconds(40));
  EXPECT_EQ(EmptyPollDeadline(true, kStart, 999), kStart + milliseconds(40));
  // Then, and after any other key, a poll waits for input with no timer.
  EXPECT_EQ(EmptyPollDeadline(true, kStart, 1000), std::nullopt);
  EXPECT_EQ(EmptyPollDeadline(false, kStart, 0), std::nullopt);
}

TEST(Random, SeededSequencesRepeatAndStayInRange) {
  Random a, b;
  a.Seed(1234);
  b.Seed(1234);
  for (int i = 0; i < 1000; ++i) {
    int16_t x = a.Next();
    EXPECT_EQ(x, b.Next());
    EXPECT_GE(x, 0);
  }
  b.Seed(1235);
  a.Seed(1234);
  EXPECT_NE(a.Next(), b.Next());
}

}  // namespace
}  // namespace zelto::host
