#include "libob/globals/utilities.h"

#include <gtest/gtest.h>

#include "libob/globals/global_context.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::RecordingLogger;
using testing::ScopedEnv;

class UtilitiesTest : public ::testing::Test {
 protected:
  UtilitiesTest() {
    g_.Init();
    g_.SetClock(&clock_);
  }

  ScopedEnv timers_{"OXBEAM_TIMERS", nullptr};
  ScopedEnv ci_{"OXBEAM_RUN_CI", nullptr};
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  base::FakeClock clock_;
  GlobalContext g_{log_};
};

TEST_F(UtilitiesTest, RateLimits) {
  RateLimits& limits = g_.GetRateLimits();
  EXPECT_TRUE(limits.GetPermission("track", base::kMinute));
  clock_.Advance(base::kMillisecond * 300);
  EXPECT_FALSE(limits.GetPermission("track", base::kMinute));
  clock_.Advance(base::kMillisecond * 300);
  EXPECT_FALSE(limits.GetPermission("track", base::kMinute));
  EXPECT_TRUE(limits.GetPermission("other", base::kMinute));
  clock_.Advance(base::kMinute);
  EXPECT_TRUE(limits.GetPermission("track", base::kMinute));
  EXPECT_TRUE(log_->Has("Rate limit track checked for the first time."));
  EXPECT_EQ(log_->Count("Rate limit track too recent."), 2u);
  EXPECT_TRUE(log_->Has("Rate limit track passed."));
}

TEST_F(UtilitiesTest, Timers) {
  ScopedEnv timers("OXBEAM_TIMERS", "a?r");
  ASSERT_FALSE(g_.ConfigureTimers());
  const TimerSet& set = *g_.GetTimers();
  EXPECT_EQ(set.selector(), TimerAPI | TimerRPC);
  EXPECT_NE(dynamic_cast<ReportingTimerDummy*>(set.Start(TimerXAPI).get()), nullptr);
  std::unique_ptr<ReportingTimer> timer = set.Start(TimerAPI);
  clock_.Advance(base::kMicrosecond * 1900);
  timer->Report("get");
  clock_.Advance(base::kMillisecond);
  timer->Report("again");  // measured again from the same start
  EXPECT_EQ(log_->texts(logger::Op::kInfo), (std::vector<std::string>{"timer: get [1 ms]", "timer: again [2 ms]"}));
}

TEST_F(UtilitiesTest, AppState) {
  AppState& state = g_.GetAppState();
  state.Update(oxbeam1::AppState::BACKGROUND);  // no waiters
  EXPECT_EQ(state.State(), oxbeam1::AppState::BACKGROUND);
  auto waiter = state.NextUpdate();
  EXPECT_FALSE(waiter->changed.IsSet());
  state.Update(oxbeam1::AppState::INACTIVE);
  ASSERT_TRUE(waiter->changed.WaitFor(base::kSecond * 30));
  EXPECT_EQ(waiter->state, oxbeam1::AppState::INACTIVE);
  auto next = state.NextUpdate();
  EXPECT_FALSE(next->changed.IsSet());  // sees the next change, not the last one
}

TEST_F(UtilitiesTest, WarningsAndCI) {
  Warnings warnings;
  EXPECT_TRUE(warnings.IsEmpty());
  warnings.Push(Warningf("disk %d%% full", 90));
  EXPECT_EQ(ErrorToWarning(base::Error()), nullptr);
  warnings.Push(ErrorToWarning(base::NewError("late")));
  warnings.Warn(g_);
  EXPECT_EQ(log_->texts(logger::Op::kWarning), (std::vector<std::string>{"disk 90% full", "late"}));
  EXPECT_EQ(warnings.List()[0]->Text(), "disk 90% full");

  EXPECT_EQ(CITimeMultiplier(g_), 1);
  ScopedEnv ci("OXBEAM_RUN_CI", "1");
  EXPECT_EQ(CITimeMultiplier(g_), 3);
}

}  // namespace
}  // namespace libob
