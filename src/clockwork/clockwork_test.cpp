#include "clockwork/clockwork.h"

#include <gtest/gtest.h>

namespace clockwork {
namespace {

TEST(ClockTest, AfterTimeInThePastDeliversAtOnce) {
  FakeClock clock;
  EXPECT_TRUE(clock.AfterTime(clock.Now() - base::kSecond).IsSet());
  EXPECT_TRUE(clock.AfterTime(clock.Now()).IsSet());
}

TEST(ClockTest, AfterTimeInTheFutureWaitsForThePoint) {
  FakeClock clock;
  base::Event at = clock.AfterTime(clock.Now() + base::kSecond * 5);
  clock.Advance(base::kSecond * 4);
  EXPECT_FALSE(at.IsSet());
  clock.Advance(base::kSecond);
  EXPECT_TRUE(at.IsSet());
}

TEST(ClockTest, SinceAndRealClock) {
  FakeClock clock;
  base::Time start = clock.Now();
  clock.Advance(base::kMinute);
  EXPECT_EQ(clock.Since(start), base::kMinute);
  Clock& real = NewRealClock();
  EXPECT_GE(real.Since(real.Now()), base::Duration(0));
}

}  // namespace
}  // namespace clockwork
