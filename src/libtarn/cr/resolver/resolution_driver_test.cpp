// One run of the driver against a recording engine: what it syncs and
// fetches, and with which locks, before it finds nothing to resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libtarn/cr/resolver/conflict_resolver_standard.h"
#include "libtarn/cr/resolver/testing/fake_cr_engine.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/node/testing/node_values.h"
#include "libtarn/registry/config_local.h"
#include "logger/test_logger.h"

namespace libtarn {
namespace {

// Calls doResolve directly on the test's thread, so its effects are complete when Run returns. The
// accessors take inputLock_, as the resolver does for the same fields.
class driver : public ConflictResolverStandard {
 public:
  using ConflictResolverStandard::ConflictResolverStandard;
  // The input passed here reaches just the trace and the log; doResolve does not store it as the
  // current input.
  void Run(const base::Context& ctx) { doResolve(ctx, conflictInput{tarnmd::Revision(3), tarnmd::Revision(2)}); }
  void SetLockNextTime(bool on) {
    std::lock_guard lock(inputLock_);
    lockNextTime_ = on;
  }
  bool LockNextTime() {
    std::lock_guard lock(inputLock_);
    return lockNextTime_;
  }
  int CanceledCount() {
    std::lock_guard lock(inputLock_);
    return canceledCount_;
  }
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a renamer, resolveSynced would return an error before it fetched anything.
    config_->SetConflictRenamer(std::make_shared<testing::FakeConflictRenamer>());
    // No unmerged revision, and a branch point before the first revision:
    // there is nothing to fetch on either side.
    engine_.branch.branchPoint = tarnmd::Revision(-1);
  }
  bool Logged(const std::string& text) {
    auto lines = sink_->Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  // Declared before config_, whose logger factory reads it.
  std::shared_ptr<testing::LineSink> sink_ = std::make_shared<testing::LineSink>();
  std::shared_ptr<ConfigLocal> config_ = NewConfigLocal(
      InitMode::Minimal, [this](const std::string&) { return std::make_shared<logger::TestLogger>(sink_); }, "/root");
  testing::FakeCREngine engine_;
  driver cr_{*config_, engine_};
};

TEST_F(DriverTest, ARunWithoutAnUnmergedRevisionSucceedsWithTheLocksItWasToTake) {
  struct Case {
    std::string name;
    bool lockNextTime;
    std::vector<std::string> calls;
  };
  // The order of the calls is part of the check: blocking precedes the sync, and unblocking comes
  // last because it runs when resolveBranch leaves its scope.
  const Case cases[] = {
      {"writes open", false, {"syncAll(unlocked)", "getUnmergedMDUpdates(unlocked)"}},
      {"writes blocked",
       true,
       {"blockUnmergedWrites", "syncAll(locked)", "getUnmergedMDUpdates(locked)", "unblockUnmergedWrites"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Engine and resolver are shared by both cases, so the calls of the first are dropped before
    // the second.
    engine_.calls.Clear();
    cr_.SetLockNextTime(c.lockNextTime);
    cr_.Run(base::Context::Background());
    EXPECT_EQ(engine_.calls.Calls(), c.calls);
    EXPECT_TRUE(Logged("No unmerged updates at all, so we must not be unmerged after all"));
    EXPECT_FALSE(cr_.LockNextTime()) << "a successful run clears it";
    EXPECT_EQ(cr_.CanceledCount(), 0);
  }
}

TEST_F(DriverTest, ACancelledRunSyncsNothingAndCounts) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // Cancelled before the first run, so the check at the top of doResolve fails and no engine call
  // follows.
  cancel();
  // The counter has to exceed the threshold, not just reach it: run 500 leaves the flag off and
  // run 501 sets it.
  for (int i = 1; i <= 501; ++i) cr_.Run(ctx);
  EXPECT_TRUE(engine_.calls.Calls().empty());
  EXPECT_EQ(cr_.CanceledCount(), 501);
  EXPECT_TRUE(cr_.LockNextTime()) << "more than 500 cancelled runs in a row";
  EXPECT_TRUE(Logged("Finished conflict resolution: context canceled"));

  // The flag set above makes this run block writes once, and its success resets both the flag and
  // the count.
  cr_.Run(base::Context::Background());
  EXPECT_EQ(engine_.calls.Count("blockUnmergedWrites"), 1u);
  EXPECT_EQ(cr_.CanceledCount(), 0);
  EXPECT_FALSE(cr_.LockNextTime());
}

TEST_F(DriverTest, AFailedEngineCallEndsTheRunAndIsReported) {
  // The fetch is the second engine call, so the sync has already succeeded when the run fails.
  engine_.calls.FailWith("getUnmergedMDUpdates", base::NewError("fetch failed"));
  cr_.Run(base::Context::Background());
  EXPECT_TRUE(Logged("Finished conflict resolution: fetch failed"));
  // The flag was off, so writes were never blocked and there is nothing to undo.
  EXPECT_EQ(engine_.calls.Count("unblockUnmergedWrites"), 0u);
  EXPECT_EQ(cr_.CanceledCount(), 0);
}

}  // namespace
}  // namespace libtarn
