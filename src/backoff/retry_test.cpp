/*
 * Checks when the retry loop runs, waits, notifies and stops. Cases that never sleep call it
 * directly; the others run it on a second thread while the test drives a fake clock. There the
 * test waits for the loop's timer before it advances or cancels, which keeps the two threads in
 * step.
 */
#include "backoff/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace backoff {
namespace {

using base::Duration;
using base::kSecond;

// Runs a retry loop on its own thread so that the test can move the fake clock.
class RetryOnFakeClock {
 public:
  RetryOnFakeClock(const base::Context& ctx, Operation op, BackOff& policy, base::FakeClock& clock)
      : thread_([this, ctx, op = std::move(op), &policy, &clock] {
          result_ = RetryNotifyWithContext(
              ctx, op, policy,
              [this](const base::Error&, Duration wait) { waits_.push_back(wait); }, clock);
          // Set only after the result and the waits are written, so the test reads them once
          // Wait() has seen the event.
          done_.Set();
        }) {}
  // The join blocks until the loop returns, so a test has to bring the loop to an end by success,
  // giving up or cancelling.
  ~RetryOnFakeClock() { thread_.join(); }

  base::Error Wait() {
    EXPECT_TRUE(done_.WaitFor(kSecond * 30));
    return result_;
  }
  const std::vector<Duration>& waits() const { return waits_; }

 private:
  base::Error result_;
  std::vector<Duration> waits_;
  base::Event done_;
  // Declared last because members are built in order: the thread starts at once and uses the three
  // members above.
  std::thread thread_;
};

TEST(RetryTest, EndedContextNeverRunsTheOperation) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  int runs = 0;
  // No clock is needed, as the loop returns before its first wait.
  ConstantBackOff policy(kSecond);
  base::Error err = RetryNotifyWithContext(
      ctx, [&] { ++runs; return base::NewError("no"); }, policy, nullptr);
  EXPECT_EQ(err, base::ContextCanceled());
  EXPECT_EQ(runs, 0);
}

TEST(RetryTest, ImmediateSuccessNeverNotifies) {
  int notified = 0;
  ConstantBackOff policy(kSecond);
  base::Error err = RetryNotify([] { return base::Error(); }, policy,
                                [&](const base::Error&, Duration) { ++notified; });
  EXPECT_FALSE(err);
  EXPECT_EQ(notified, 0);
}

TEST(RetryTest, RetriesAfterEachWaitUntilSuccess) {
  base::FakeClock clock;
  ConstantBackOff policy(kSecond * 2);
  std::atomic<int> runs = 0;
  RetryOnFakeClock loop(base::Context::Background(), [&] {
    return ++runs < 3 ? base::NewError("not yet") : base::Error();
  }, policy, clock);
  for (int i = 0; i < 2; ++i) {
    // A pending timer means the loop has finished its run and is asleep, so the count is steady
    // and the advance releases that wait.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_EQ(runs.load(), i + 1) << "no run before the wait has passed";
    clock.Advance(kSecond * 2);
  }
  EXPECT_FALSE(loop.Wait());
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(loop.waits(), (std::vector<Duration>{kSecond * 2, kSecond * 2}));
}

// With a one-second wait and a ten-second limit, attempts run at 0 s to 11 s:
// at 10 s the elapsed time equals the limit, which does not stop the policy.
TEST(RetryTest, GivesUpWithTheLastErrorAfterMaxElapsedTime) {
  base::FakeClock clock;
  ExponentialBackOff policy = NewExponentialBackOff(clock);
  policy.InitialInterval = kSecond;
  // Together with a multiplier of 1 this keeps each wait at exactly one second, matching the
  // advances below.
  policy.RandomizationFactor = 0;
  policy.Multiplier = 1;
  policy.MaxInterval = kSecond;
  policy.MaxElapsedTime = kSecond * 10;
  std::atomic<int> runs = 0;
  base::Error last;
  std::mutex mu;
  RetryOnFakeClock loop(base::Context::Background(), [&] {
    ++runs;
    // `last` is written on the loop's thread and read by the test, so both sides take the lock.
    std::lock_guard lock(mu);
    last = base::NewError("fail");
    return last;
  }, policy, clock);
  // Eleven advances release the waits that follow the runs at 0 s to 10 s. The twelfth run, at 11
  // s, finds the limit exceeded and ends the loop.
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(kSecond);
  }
  base::Error err = loop.Wait();
  EXPECT_EQ(runs.load(), 12);
  std::lock_guard lock(mu);
  EXPECT_EQ(err, last) << "the operation's own error, not wrapped";
}

TEST(RetryTest, ContextEndingDuringAWaitStopsTheLoop) {
  base::FakeClock clock;
  // Nobody advances the clock here, so the hour never passes and only the cancel can end the wait.
  ConstantBackOff policy(base::kHour);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  std::atomic<int> runs = 0;
  RetryOnFakeClock loop(ctx, [&] { ++runs; return base::NewError("fail"); }, policy, clock);
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  EXPECT_EQ(loop.Wait(), base::ContextCanceled());
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace backoff
