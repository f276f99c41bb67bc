/*
 * Tests the fake clock's timers and the real clock against system time. The fake cases move time
 * with Advance, so they need no sleeping and can compare exact durations. The real clock can only
 * be checked within limits.
 */
#include "clockwork/clockwork.h"

#include <gtest/gtest.h>

#include <chrono>

namespace clockwork {
namespace {

TEST(ClockTest, AfterTimeInThePastDeliversAtOnce) {
  FakeClock clock;
  EXPECT_TRUE(clock.AfterTime(clock.Now() - base::kSecond).IsSet());
  // A point equal to now counts as reached.
  EXPECT_TRUE(clock.AfterTime(clock.Now()).IsSet());
}

TEST(ClockTest, AfterTimeInTheFutureWaitsForThePoint) {
  FakeClock clock;
  base::Event at = clock.AfterTime(clock.Now() + base::kSecond * 5);
  // Four of the five seconds pass first, to show that the event does not fire early.
  clock.Advance(base::kSecond * 4);
  EXPECT_FALSE(at.IsSet());
  clock.Advance(base::kSecond);
  EXPECT_TRUE(at.IsSet());
}

TEST(ClockTest, Since) {
  FakeClock clock;
  base::Time start = clock.Now();
  clock.Advance(base::kMinute);
  EXPECT_EQ(clock.Since(start), base::kMinute);
}

// The real clock tells the system's time and fires its timers by it.
TEST(ClockTest, RealClockFollowsTheSystemTime) {
  Clock& real = NewRealClock();
  const auto unix_nanos = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = unix_nanos();
  // Read between two system readings, which must enclose it.
  const int64_t now = real.Now().UnixNano();
  const int64_t after = unix_nanos();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  // The 30 seconds are only a ceiling; the wait ends when the timer fires.
  EXPECT_TRUE(real.After(base::kMillisecond).WaitFor(base::kSecond * 30));
}

}  // namespace
}  // namespace clockwork
