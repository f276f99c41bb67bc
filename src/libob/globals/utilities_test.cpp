#include "libob/globals/utilities.h"

#include <gtest/gtest.h>

#include "libob/globals/global_context.h"
#include "libob/globals/null_team_loader.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"
#include "protocol/oxbeam1/teams.h"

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

TEST_F(UtilitiesTest, LocalSigchainGuardIsAFlagNotACount) {
  const base::Context ctx = base::Context::Background();
  LocalSigchainGuard& guard = g_.GetLocalSigchainGuard();
  EXPECT_TRUE(guard.IsAvailable(ctx, "fresh"));
  guard.Clear(ctx, "already free");  // harmless
  EXPECT_TRUE(guard.IsAvailable(ctx, "after clear"));
  guard.Set(ctx, "first");
  guard.Set(ctx, "second");
  EXPECT_FALSE(guard.IsAvailable(ctx, "taken"));
  guard.Clear(ctx, "once");
  EXPECT_TRUE(guard.IsAvailable(ctx, "cleared"));
  for (const char* line : {"LocalSigchainGuard#IsAvailable(fresh) -> true", "LocalSigchainGuard#Clear(already free)",
                           "LocalSigchainGuard#Set(second)", "LocalSigchainGuard#IsAvailable(taken) -> false",
                           "LocalSigchainGuard#Clear(once)", "LocalSigchainGuard#IsAvailable(cleared) -> true"}) {
    EXPECT_TRUE(log_->Has(line)) << line;
  }
}

TEST_F(UtilitiesTest, WithoutTeamSupportEveryTeamQueryFails) {
  std::shared_ptr<TeamLoader> teams = g_.GetTeamLoader();
  ASSERT_NE(std::dynamic_pointer_cast<NullTeamLoader>(teams), nullptr) << "Init installs the null loader";
  const base::Context ctx = base::Context::Background();
  const oxbeam1::TeamID id;
  const std::vector<std::pair<std::string, base::Error>> queries = {
      {"ImplicitAdmins", teams->ImplicitAdmins(ctx, id).error()},
      {"Load", teams->Load(ctx, oxbeam1::LoadTeamArg()).error()},
      {"MapIDToName", teams->MapIDToName(ctx, id).error()},
      {"VerifyTeamName", teams->VerifyTeamName(ctx, id, oxbeam1::TeamName())},
  };
  for (const auto& [name, err] : queries) EXPECT_EQ(err.Message(), "null team loader") << name;
  base::Result<oxbeam1::TeamName> name = teams->MapIDToName(ctx, id);
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(name->Parts.empty());
  EXPECT_FALSE(teams->NotifyTeamRename(ctx, id, "t.renamed"));
  EXPECT_FALSE(teams->OnLogout());
}

}  // namespace
}  // namespace libob
