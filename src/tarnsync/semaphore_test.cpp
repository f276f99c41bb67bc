/*
 * Tests the semaphore's arithmetic with a table of steps, then its blocking behaviour with a
 * second thread, its fatal checks, and its wake-ups under load. Each test raises its semaphore
 * from zero with Release where it needs units. Return values and Count are checked separately,
 * because a failed TryAcquire returns a number that is not the count.
 */
#include "tarnsync/semaphore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "base/context.h"
#include "tarnsync/testing/wait.h"

namespace tarnsync {
namespace {

using base::Context;

using testing::kGenerous;

Context CanceledCtx() { return testing::CanceledContext(); }

TEST(SemaphoreTest, CountsThroughEveryOperation) {
  enum Op { kRelease, kTryAcquire, kForceAcquire, kAcquire };
  struct Step {
    Op op;
    int64_t n;
    int64_t result;
    int64_t count_after;
  };
  // The steps share one semaphore, so each starts from the count the previous one left. At 10,
  // TryAcquire of 15 returns -5 and leaves 10, while ForceAcquire of 15 returns -5 and leaves -5.
  // Taking 4 from 4 succeeds, as an exact fit is enough.
  const std::vector<Step> steps = {
      {kRelease, 10, 10, 10},      {kTryAcquire, 15, -5, 10}, {kForceAcquire, 15, -5, -5},
      {kRelease, 5, 0, 0},         {kTryAcquire, 3, -3, 0},   {kRelease, 4, 4, 4},
      {kTryAcquire, 4, 0, 0},      {kRelease, 7, 7, 7},       {kAcquire, 7, 0, 0},
      {kForceAcquire, 1, -1, -1},  {kTryAcquire, 1, -2, -1},
  };
  Semaphore s;
  EXPECT_EQ(s.Count(), 0);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    int64_t got = 0;
    switch (step.op) {
      case kRelease: got = s.Release(step.n); break;
      case kTryAcquire: got = s.TryAcquire(step.n); break;
      case kForceAcquire: got = s.ForceAcquire(step.n); break;
      case kAcquire: {
        // There are exactly 7 units for this step; with fewer it would block, as no other thread
        // releases.
        auto [count, err] = s.Acquire(Context::Background(), step.n);
        EXPECT_TRUE(err.ok()) << err.Message();
        got = count;
        break;
      }
    }
    EXPECT_EQ(got, step.result) << "step " << i;
    EXPECT_EQ(s.Count(), step.count_after) << "step " << i;
  }
}

TEST(SemaphoreTest, AcquireWaitsForEnoughUnits) {
  Semaphore s;
  s.Release(2);
  // Too few units: a cancelled wait gives the count it saw.
  auto [seen, err] = s.Acquire(CanceledCtx(), 3);
  EXPECT_EQ(seen, 2);
  // Acquire wraps the context's error to add a stack, so the cause is compared. The message must
  // remain that of the context's error.
  EXPECT_TRUE(base::causeIs(err, base::ContextCanceled()));
  ASSERT_NE(err.get()->Stack(), nullptr);
  EXPECT_EQ(err.Message(), "context canceled");

  auto waiter = std::async(std::launch::async, [&] { return s.Acquire(Context::Background(), 3); });
  // 2 + 1 meets the request for 3 and leaves 0, whether or not the waiter was already blocked.
  s.Release(1);
  ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::make_pair(int64_t{0}, base::Error()));
  EXPECT_EQ(s.Count(), 0);
}

TEST(SemaphoreTest, AcquireEndsWithContext) {
  Semaphore s;
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto waiter = std::async(std::launch::async, [&, ctx = ctx] { return s.Acquire(ctx, 1); });
  cancel();
  ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
  auto [count, err] = waiter.get();
  // On failure this is the count last seen, and nothing has been taken.
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(base::causeIs(err, base::ContextCanceled()));
  EXPECT_EQ(s.Count(), 0);
}

TEST(SemaphoreDeathTest, ProgrammingErrorsStop) {
  // Death statements run in a child process, so their changes never reach this object and each one
  // starts from a count of 0.
  Semaphore s;
  EXPECT_DEATH((void)s.Acquire(Context::Background(), 0), "n=0 must be positive");
  EXPECT_DEATH(s.TryAcquire(0), "n=0 must be positive");
  EXPECT_DEATH(s.ForceAcquire(-3), "n=-3 must be positive");
  EXPECT_DEATH(s.Release(0), "n=0 must be positive");

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The plus sign is escaped because the expected text is a regular expression.
  EXPECT_DEATH(
      {
        s.Release(kMax);
        s.Release(1);
      },
      "s.count=9223372036854775807 \\+ n=1 would overflow");
  // Taking kMax from 0 gives the minimum plus one, so one more unit would fit but two do not.
  EXPECT_DEATH(
      {
        s.ForceAcquire(kMax);
        s.ForceAcquire(2);
      },
      "s.count=-9223372036854775807 - n=2 would underflow");
  // TryAcquire has the same limit even though it would take nothing, because count - n is its
  // return value.
  EXPECT_DEATH(
      {
        s.ForceAcquire(kMax);
        s.TryAcquire(2);
      },
      "s.count=-9223372036854775807 - n=2 would overflow");
}

// Sixteen threads take and give back units through a semaphore of four; a lost
// wake-up leaves one of them waiting for a release that has already happened.
TEST(SemaphoreTest, NoLostWakeUpsUnderStress) {
  Semaphore s;
  constexpr int64_t kUnits = 4;
  s.Release(kUnits);
  constexpr int kThreads = 16;
  constexpr int kRounds = 2000;
  std::vector<std::future<bool>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      // Threads ask for 1, 2 or 3 units, never more than the 4 there are, so each request can be
      // met. Two requests for 3 cannot be held together, which forces waiting.
      const int64_t n = 1 + t % 3;
      for (int i = 0; i < kRounds; ++i) {
        auto [count, err] = s.Acquire(Context::Background(), n);
        // A negative count would mean that more units were handed out than existed.
        if (err || count < 0) return false;
        s.Release(n);
      }
      return true;
    }));
  }
  for (auto& thread : threads) {
    ASSERT_EQ(thread.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(thread.get());
  }
  // Each round gives back what it took, so the full 4 must be there again.
  EXPECT_EQ(s.Count(), kUnits);
}

}  // namespace
}  // namespace tarnsync
