/*
 * Checks the growth, spread and time limit of the exponential policy, then the constant policy and
 * the random source. Most cases use a fake clock that moves only when the test advances it, so
 * elapsed time is exact. Policies are built with the defaults and then adjusted field by field,
 * which takes effect from the next call.
 */
#include "backoff/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace backoff {
namespace {

using base::Duration;
using base::kMillisecond;
using base::kSecond;

TEST(ExponentialBackOffTest, Defaults) {
  ExponentialBackOff policy = NewExponentialBackOff();
  EXPECT_EQ(policy.InitialInterval, kMillisecond * 500);
  EXPECT_EQ(policy.RandomizationFactor, 0.5);
  EXPECT_EQ(policy.Multiplier, 1.5);
  EXPECT_EQ(policy.MaxInterval, kSecond * 60);
  EXPECT_EQ(policy.MaxElapsedTime, base::kMinute * 15);
  EXPECT_EQ(policy.Clock, &base::SystemClock());
}

TEST(ExponentialBackOffTest, WithoutJitterGrowsToMaxInterval) {
  base::FakeClock clock;
  ExponentialBackOff policy = NewExponentialBackOff(clock);
  // Factor 0 makes low equal high, and the fraction added by the draw is truncated away, so the
  // waits are exact.
  policy.RandomizationFactor = 0;
  policy.MaxInterval = kSecond * 2;
  // The interval jumps to the maximum once it reaches 2 s / 1.5, about 1333 ms: 1125 ms still
  // grows to 1687.5 ms, and the next step gives 2 s.
  const std::vector<Duration> want = {kMillisecond * 500,  kMillisecond * 750,
                                      kMillisecond * 1125, Duration(1687500000),
                                      kSecond * 2,         kSecond * 2};
  for (Duration w : want) EXPECT_EQ(policy.NextBackOff(), w);
  policy.Reset();
  EXPECT_EQ(policy.NextBackOff(), kMillisecond * 500) << "Reset starts over";
}

// Each wait lies in [c - f*c, c + f*c] for the current interval c, and the draws
// reach close to both ends.
TEST(ExponentialBackOffTest, JitterBounds) {
  base::FakeClock clock;
  const std::vector<double> intervals_ms = {500, 750, 1125, 1687.5, 2531.25};
  // Starting from the opposite extremes lets the first draw replace both values.
  std::vector<Duration> lowest(intervals_ms.size(), Duration::Max());
  std::vector<Duration> highest(intervals_ms.size(), Duration(0));
  for (int run = 0; run < 2000; ++run) {
    ExponentialBackOff policy = NewExponentialBackOff(clock);
    for (size_t i = 0; i < intervals_ms.size(); ++i) {
      Duration wait = policy.NextBackOff();
      lowest[i] = std::min(lowest[i], wait);
      highest[i] = std::max(highest[i], wait);
    }
  }
  for (size_t i = 0; i < intervals_ms.size(); ++i) {
    const double c = intervals_ms[i] * 1e6;
    SCOPED_TRACE(i);
    EXPECT_GE(lowest[i].Nanoseconds(), static_cast<int64_t>(c * 0.5));
    EXPECT_LE(highest[i].Nanoseconds(), static_cast<int64_t>(c * 1.5));
    // The range is as wide as c itself, so the lowest twentieth of c is missed by all 2000 draws
    // with probability 0.95^2000, which is negligible. The upper end works the same way.
    EXPECT_LT(lowest[i].Nanoseconds(), static_cast<int64_t>(c * 0.55));
    EXPECT_GT(highest[i].Nanoseconds(), static_cast<int64_t>(c * 1.45));
  }
}

TEST(ExponentialBackOffTest, WaitsAtMaxIntervalStayWithinHalfAndOneAndAHalf) {
  base::FakeClock clock;
  ExponentialBackOff policy = NewExponentialBackOff(clock);
  policy.MaxInterval = kSecond * 10;
  policy.MaxElapsedTime = Duration(0);
  // From 500 ms the interval reaches 10 s on the eighth call, so these calls leave it at the
  // maximum before anything is measured.
  for (int i = 0; i < 40; ++i) policy.NextBackOff();
  for (int i = 0; i < 1000; ++i) {
    Duration wait = policy.NextBackOff();
    ASSERT_GE(wait, kSecond * 5);
    ASSERT_LE(wait, kSecond * 15);
  }
}

TEST(ExponentialBackOffTest, FactorSetAfterConstructionIsUsedUnchanged) {
  base::FakeClock clock;
  Duration highest(0);
  for (int run = 0; run < 500; ++run) {
    ExponentialBackOff policy = NewExponentialBackOff(clock);
    // The upper end becomes 500 + 2 * 500 = 1500 ms. About three draws in eight then exceed 750
    // ms, the top of the default range, so 500 runs are ample.
    policy.RandomizationFactor = 2.0;
    highest = std::max(highest, policy.NextBackOff());
  }
  EXPECT_GT(highest, kMillisecond * 750) << "a factor above 1 widens the waits";
}

TEST(ExponentialBackOffTest, MaxElapsedTimeIsStrict) {
  base::FakeClock clock;
  ExponentialBackOff policy = NewExponentialBackOff(clock);
  clock.Advance(base::kMinute * 15);
  EXPECT_EQ(policy.GetElapsedTime(), base::kMinute * 15);
  EXPECT_NE(policy.NextBackOff(), kStop) << "exactly the maximum does not stop";
  clock.Advance(base::kNanosecond);
  EXPECT_EQ(policy.NextBackOff(), kStop);
  // Stopping returns before any state changes, so the policy keeps stopping until Reset() moves
  // the start time.
  EXPECT_EQ(policy.NextBackOff(), kStop);
  policy.Reset();
  EXPECT_NE(policy.NextBackOff(), kStop);
}

TEST(ExponentialBackOffTest, ZeroMaxElapsedTimeNeverStops) {
  base::FakeClock clock;
  ExponentialBackOff policy = NewExponentialBackOff(clock);
  policy.MaxElapsedTime = Duration(0);
  clock.Advance(base::kHour * 1000);
  EXPECT_NE(policy.NextBackOff(), kStop);
}

TEST(ExponentialBackOffTest, HugeIntervalsDoNotOverflow) {
  base::FakeClock clock;
  ExponentialBackOff policy = NewExponentialBackOff(clock);
  policy.MaxInterval = Duration::Max();
  policy.MaxElapsedTime = Duration(0);
  // Fewer than 60 growth steps take 500 ms past 9.2e18 ns, so later calls exercise the saturating
  // conversion as well as the cap. An overflow could show here as a negative wait.
  for (int i = 0; i < 200; ++i) ASSERT_GE(policy.NextBackOff(), Duration(0));
}

TEST(ConstantBackOffTest, AlwaysTheInterval) {
  ConstantBackOff policy(kSecond * 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(policy.NextBackOff(), kSecond * 3);
  policy.Reset();
  EXPECT_EQ(policy.NextBackOff(), kSecond * 3);
}

TEST(RandomFloat64Test, InUnitInterval) {
  for (int i = 0; i < 10000; ++i) {
    double r = RandomFloat64();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

}  // namespace
}  // namespace backoff
