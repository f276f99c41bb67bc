/*
 * Drives the pinger on a fake clock and checks when pings happen, how their contexts end and how
 * loops are replaced or stopped. The fixture's ping callback records each ping's time and, when
 * told to, holds the ping until its context ends or calls stop() from within it. Tests wait for
 * recorded pings, log lines or armed timers before they move on, because the loops run on threads
 * of their own.
 */
#include "libtarn/remote/pinger.h"

#include <gtest/gtest.h>

#include <atomic>

#include "libtarn/remote/testing/fake_remote_config.h"

namespace libtarn {
namespace {

using testing::Recorded;

// A pinger on a fake clock whose pings are recorded with their context's end.
class PingerTest : public ::testing::Test {
 protected:
  PingerTest() : lines_(std::make_shared<logger::testing::RecordingSink>()), pinger_(makePinger()) {}

  std::unique_ptr<pinger> makePinger() {
    return std::make_unique<pinger>("Owner", [this](const base::Context& ctx) { ping(ctx); }, base::kSecond * 30,
                                    std::make_shared<logger::TestLogger>(lines_), clock_);
  }

  void ping(const base::Context& ctx) {
    // A held ping waits for its context to end, but no longer than 30 seconds, so a context that
    // never ends cannot hang the test.
    if (holdPings_) {
      (void)ctx.Done().Wait(base::Context::Background().WithTimeout(base::kSecond * 30).first);
      ended_.add(ctx.Err());
    }
    pings_.add(clock_.Now());
    if (stopInPing_) pinger_->stop();
  }
  int stops() { return lines_->Count("Owner: stopping ping ticker"); }
  // Advances to the next tick once the loop waits for it.
  void tick(base::Duration period) {
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(period);
  }

  base::FakeClock clock_;
  std::shared_ptr<logger::testing::RecordingSink> lines_;
  std::atomic<bool> holdPings_{false};
  std::atomic<bool> stopInPing_{false};
  Recorded<base::Time> pings_;
  Recorded<base::Error> ended_;
  // Declared last and so destroyed first: its destructor joins the loop threads while the clock
  // and recorders they use still exist.
  std::unique_ptr<pinger> pinger_;
};

TEST_F(PingerTest, PingsAtOnceThenEveryInterval) {
  const base::Time start = clock_.Now();
  pinger_->resetTicker(10);
  ASSERT_TRUE(pings_.waitForCount(1));
  for (int i = 1; i <= 3; ++i) {
    tick(base::kSecond * 10);
    ASSERT_TRUE(pings_.waitForCount(i + 1));
  }
  const std::vector<base::Time> at = pings_.values();
  ASSERT_EQ(at.size(), 4u);
  // The pings fall at 0, 10, 20 and 30 s from the start.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at[i] - start, base::kSecond * 10 * i) << i;
  EXPECT_TRUE(lines_->Contains("Owner: Starting new ping ticker with interval 10"));
  pinger_->cancelTicker();
  ASSERT_TRUE(lines_->WaitFor("Owner: stopping ping ticker", 1));
}

TEST_F(PingerTest, NoIntervalPingsOnce) {
  for (int interval : {0, -5}) {
    SCOPED_TRACE(interval);
    const size_t before = pings_.values().size();
    pinger_->resetTicker(interval);
    ASSERT_TRUE(pings_.waitForCount(before + 1));
    pinger_->stop();  // waits for the loop, which ended by itself
    clock_.Advance(base::kMinute);
    EXPECT_EQ(pings_.values().size(), before + 1);
    // Also shows that the finished ping released its time limit's timer.
    EXPECT_EQ(clock_.ArmedTimers(), 0) << "no ticker";
    EXPECT_EQ(stops(), 0) << "no closing line without a ticker";
    // A stopped pinger starts no more loops, so the next interval needs a new one.
    pinger_ = makePinger();
  }
}

TEST_F(PingerTest, ResetReplacesTheLoop) {
  pinger_->cancelTicker();  // idle: nothing happens
  pinger_->resetTicker(10);
  ASSERT_TRUE(pings_.waitForCount(1));
  pinger_->resetTicker(4);
  ASSERT_TRUE(pings_.waitForCount(2)) << "the new loop pings at once";
  // Once the old loop has ended, the timer that tick() waits for can only belong to the new one.
  ASSERT_TRUE(lines_->WaitFor("Owner: stopping ping ticker", 1));
  tick(base::kSecond * 4);
  ASSERT_TRUE(pings_.waitForCount(3)) << "on the new period";
  pinger_->stop();
  // One line comes from the replaced loop and one from the loop that stop() ended; stop() has
  // joined both, so the count is final.
  EXPECT_EQ(stops(), 2) << "each loop says goodbye once";
  EXPECT_EQ(pings_.values().size(), 3u);
}

TEST_F(PingerTest, EachPingHasItsOwnLimit) {
  holdPings_ = true;
  pinger_->resetTicker(0);
  ASSERT_TRUE(clock_.WaitForTimers(1)) << "the ping's time limit";
  // At 29 s the ping still runs; one more second reaches the 30 s limit.
  clock_.Advance(base::kSecond * 29);
  EXPECT_TRUE(ended_.values().empty());
  clock_.Advance(base::kSecond);
  ASSERT_TRUE(ended_.waitForCount(1));
  EXPECT_EQ(ended_.values()[0], base::DeadlineExceeded());
}

TEST_F(PingerTest, CancellingCutsAPingShort) {
  holdPings_ = true;
  pinger_->resetTicker(10);
  // The first ping comes before any tick is armed, so this timer is its time limit. The clock
  // never advances, so only the cancel can end the ping.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  pinger_->cancelTicker();
  ASSERT_TRUE(ended_.waitForCount(1));
  EXPECT_EQ(ended_.values()[0], base::ContextCanceled());
}

// The loop that stops its own pinger ends on its own, and the destructor
// joins its thread.
TEST_F(PingerTest, AStopFromInsideAPingEndsTheLoop) {
  stopInPing_ = true;
  pinger_->resetTicker(10);
  ASSERT_TRUE(pings_.waitForCount(1));
  // The closing line shows that the loop has left its ping, which must be so before the destructor
  // runs.
  ASSERT_TRUE(lines_->WaitFor("Owner: stopping ping ticker", 1));
  pinger_->resetTicker(10);  // stopped: starts nothing
  clock_.Advance(base::kMinute);
  pinger_.reset();
  EXPECT_EQ(pings_.values().size(), 1u);
}

}  // namespace
}  // namespace libtarn
