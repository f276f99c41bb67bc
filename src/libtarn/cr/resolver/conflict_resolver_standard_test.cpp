/*
 * Drives the standard conflict resolver with resolutions that do no real work: a subclass replaces
 * doResolve, records each input and holds the run until the test releases it or its context is
 * cancelled. The test thereby decides when a run ends and can send newer inputs while one is in
 * progress. The fixture starts the processing loop before each test body, and its loggers write to
 * one sink that tests search for expected messages. A second subclass is driven by direct calls,
 * without the loop, to check the revision bookkeeping and the flag that blocks writes. A held run
 * must be released or cancelled before WaitAll, which otherwise returns its timeout error.
 */
#include "libtarn/cr/resolver/conflict_resolver_standard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/event.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/cr/resolver/testing/fake_cr_engine.h"
#include "libtarn/node/testing/node_values.h"
#include "libtarn/registry/config_local.h"
#include "logger/test_logger.h"

namespace libtarn {
namespace {

const base::Duration kTimeout = base::kSecond * 30;

// One doResolve call: its input, and its context's error when it ended.
struct ResolveRun {
  conflictInput input;
  base::Event release;
  base::Event ended;
  // Written before ended is set, so read it only after ended has been seen or a Wait has covered
  // the run. Empty means the run was released, not cancelled.
  base::Error err;
};

// Runs block until released or cancelled.
class blockingResolver : public ConflictResolverStandard {
 public:
  using ConflictResolverStandard::ConflictResolverStandard;

  // Waits until at least n runs have started; the nth.
  std::shared_ptr<ResolveRun> WaitRun(size_t n) {
    // n counts from 1 over all the runs since the resolver was made, cancelled ones included. The
    // list only grows, so an index stays valid. A run that never starts gives null after 30
    // seconds instead of a hang.
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return runs_.size() >= n; })) return nullptr;
    return runs_[n - 1];
  }
  size_t Runs() {
    std::lock_guard lock(mu_);
    return runs_.size();
  }
  conflictInput CurrInput() {
    std::lock_guard lock(inputLock_);
    return currInput_;
  }

 protected:
  void doResolve(const base::Context& ctx, const conflictInput& input) override {
    // Shared with the test, which still reads the record after doResolve has returned.
    auto run = std::make_shared<ResolveRun>();
    run->input = input;
    {
      std::lock_guard lock(mu_);
      runs_.push_back(run);
    }
    // The run is already in the list here, so a WaitRun that wakes up finds it.
    cv_.notify_all();
    (void)base::WaitAny({&run->release, &ctx.Done()});
    // The error is taken before ended is set: a test woken by ended reads err without a lock.
    run->err = ctx.Err();
    run->ended.Set();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<ResolveRun>> runs_;
};

class ResolverTest : public ::testing::Test {
 protected:
  std::shared_ptr<ConfigLocal> MakeConfig(InitMode mode) {
    // The lambda captures the fixture, so each logger it makes writes to the same sink_, which
    // Logged searches.
    return NewConfigLocal(mode, [this](const std::string&) { return std::make_shared<logger::TestLogger>(sink_); },
                          "/root");
  }
  void SetUp() override {
    config_ = MakeConfig(InitMode::Default);
    cr_ = std::make_unique<blockingResolver>(*config_, engine_);
    cr_->startProcessing(BackgroundContextWithCancellationDelayer());
  }
  void TearDown() override { cr_.reset(); }

  bool Logged(const std::string& text) {
    auto lines = sink_->Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  void Resolve(int64_t u, int64_t m) { cr_->Resolve(ctx_, tarnmd::Revision(u), tarnmd::Revision(m)); }
  // Gives an empty error once all accepted work has ended, or the context's error after kTimeout,
  // so a stuck run fails the test instead of blocking it.
  base::Error WaitAll() {
    auto [ctx, cancel] = ctx_.WithTimeout(kTimeout);
    base::Error err = cr_->Wait(ctx);
    cancel();
    return err;
  }

  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<testing::LineSink> sink_ = std::make_shared<testing::LineSink>();
  testing::FakeCREngine engine_;
  std::shared_ptr<ConfigLocal> config_;
  // Declared after the engine and the config it works with, so it would be destroyed before them
  // even without TearDown.
  std::unique_ptr<blockingResolver> cr_;
};

TEST_F(ResolverTest, AcceptanceRule) {
  Resolve(5, 5);
  std::shared_ptr<ResolveRun> first = cr_->WaitRun(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->input, (conflictInput{tarnmd::Revision(5), tarnmd::Revision(5)}));

  // Nothing newer: received, ignored, the run goes on. A third send returns
  // only once the loop has handled the second.
  Resolve(5, 5);
  Resolve(4, 5);
  EXPECT_TRUE(Logged("Ignoring uninteresting input"));
  EXPECT_FALSE(first->ended.IsSet());

  // Either side newer cancels the run and starts another.
  struct Case {
    int64_t u, m;
  };
  std::shared_ptr<ResolveRun> previous = first;
  size_t n = 1;
  // Each case raises one side and lowers the other. After (5, 5), the input (4, 6) is accepted for
  // its merged 6; then (6, 2) is accepted for its unmerged 6. The run gets the pair just as sent,
  // (4, 6) and not a maximum such as (5, 6).
  for (const Case& c : {Case{4, 6}, Case{6, 2}}) {
    Resolve(c.u, c.m);
    ASSERT_TRUE(previous->ended.WaitFor(kTimeout));
    EXPECT_EQ(previous->err, base::ContextCanceled());
    std::shared_ptr<ResolveRun> next = cr_->WaitRun(++n);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->input, (conflictInput{tarnmd::Revision(c.u), tarnmd::Revision(c.m)}));
    previous = next;
  }
  // The last run is released rather than cancelled, so its context has no error.
  previous->release.Set();
  EXPECT_FALSE(WaitAll());
  EXPECT_FALSE(previous->err);
  EXPECT_TRUE(Logged("New conflict input"));
}

TEST_F(ResolverTest, BeginNewBranchAcceptsLowRevisions) {
  Resolve(9, 9);
  std::shared_ptr<ResolveRun> first = cr_->WaitRun(1);
  first->release.Set();
  ASSERT_FALSE(WaitAll());
  // Without this reset, (1, 0) would be ignored, as neither side is above (9, 9). CurrInput is
  // read straight after the call, so the reset must be done by the time it returns.
  cr_->BeginNewBranch();
  EXPECT_EQ(cr_->CurrInput(), conflictInput{});
  Resolve(1, 0);
  std::shared_ptr<ResolveRun> second = cr_->WaitRun(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->input.unmerged, tarnmd::Revision(1));
  second->release.Set();
  EXPECT_FALSE(WaitAll());
}

TEST_F(ResolverTest, QuickSuccessionResolvesOnlyTheLast) {
  Resolve(1, 1);
  std::shared_ptr<ResolveRun> first = cr_->WaitRun(1);
  Resolve(2, 1);
  Resolve(3, 1);
  ASSERT_TRUE(first->ended.WaitFor(kTimeout));
  EXPECT_EQ(first->err, base::ContextCanceled());
  // The second either never starts or starts cancelled; the third runs.
  std::shared_ptr<ResolveRun> last;
  // Input 3 is run 2 if input 2 never started, and run 3 otherwise. The loop stops at whichever
  // run carries unmerged revision 3.
  for (size_t n = 2; n <= 3 && !last; ++n) {
    std::shared_ptr<ResolveRun> run = cr_->WaitRun(n);
    ASSERT_TRUE(run);
    if (run->input.unmerged == tarnmd::Revision(3)) {
      last = run;
    } else {
      ASSERT_TRUE(run->ended.WaitFor(kTimeout));
      EXPECT_EQ(run->err, base::ContextCanceled());
    }
  }
  ASSERT_TRUE(last);
  last->release.Set();
  EXPECT_FALSE(WaitAll());
  EXPECT_FALSE(last->err);
}

TEST_F(ResolverTest, SelfResolveAndCancelling) {
  // A call from inside a resolution is refused and not counted.
  cr_->Resolve(ctx_.WithValue(CtxCRTagKey, std::string("id")), tarnmd::Revision(1), tarnmd::Revision(1));
  EXPECT_TRUE(Logged("Ignoring self-resolve during CR"));
  // Returns without an error only if the refused call left nothing to wait for.
  EXPECT_FALSE(WaitAll());
  EXPECT_EQ(cr_->Runs(), 0u);

  // Nothing accepted yet: nothing to cancel.
  cr_->ForceCancel();
  Resolve(1, 1);
  std::shared_ptr<ResolveRun> run = cr_->WaitRun(1);
  cr_->ForceCancel();
  ASSERT_TRUE(run->ended.WaitFor(kTimeout));
  EXPECT_EQ(run->err, base::ContextCanceled());
  // A cancelled run counts as finished work: Wait reports no error for it.
  EXPECT_FALSE(WaitAll());

  // Shutdown cancels the running resolution; later inputs are dropped.
  Resolve(2, 1);
  std::shared_ptr<ResolveRun> running = cr_->WaitRun(2);
  cr_->Shutdown();
  EXPECT_FALSE(WaitAll());
  EXPECT_EQ(running->err, base::ContextCanceled());
  Resolve(3, 1);
  // A dropped input must not be counted as pending, or this would run into the timeout. Runs stays
  // at 2.
  EXPECT_FALSE(WaitAll());
  EXPECT_EQ(cr_->Runs(), 2u);

  // A restart processes again.
  cr_->Restart(BackgroundContextWithCancellationDelayer());
  Resolve(4, 1);
  // The restarted loop's first run is number 3, because the dropped (3, 1) never became a run.
  std::shared_ptr<ResolveRun> again = cr_->WaitRun(3);
  ASSERT_TRUE(again);
  again->release.Set();
  EXPECT_FALSE(WaitAll());
}

TEST_F(ResolverTest, WaitEndsWithItsContext) {
  Resolve(1, 1);
  std::shared_ptr<ResolveRun> run = cr_->WaitRun(1);
  auto [ctx, cancel] = ctx_.WithCancel();
  cancel();
  // Wait gives up with its own context's error while the run is still held. The run is not
  // cancelled by that and ends normally once released.
  EXPECT_EQ(cr_->Wait(ctx), base::ContextCanceled());
  run->release.Set();
  EXPECT_FALSE(WaitAll());
}

TEST_F(ResolverTest, MinimalModeDoesNothing) {
  std::shared_ptr<ConfigLocal> minimal = MakeConfig(InitMode::Minimal);
  std::shared_ptr<ConflictResolverStandard> cr = NewConflictResolver(*minimal, engine_);
  cr->Resolve(ctx_, tarnmd::Revision(1), tarnmd::Revision(1));
  // ctx_ has no deadline, so this returns only if the Resolve above left nothing pending.
  EXPECT_FALSE(cr->Wait(ctx_));
  cr->Shutdown();
}

TEST(ResolverLoggerTest, CheckDone) {
  EXPECT_FALSE(ConflictResolverStandard::checkDone(base::Context::Background()));
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  EXPECT_EQ(ConflictResolverStandard::checkDone(ctx), base::ContextCanceled());
}

// The bookkeeping a run's first phase and its end do on the resolver.
class bookkeepingResolver : public ConflictResolverStandard {
 public:
  using ConflictResolverStandard::ConflictResolverStandard;
  using ConflictResolverStandard::finishResolution;
  using ConflictResolverStandard::updateCurrInput;

  conflictInput CurrInput() {
    std::lock_guard lock(inputLock_);
    return currInput_;
  }
  bool LockNextTime() {
    std::lock_guard lock(inputLock_);
    return lockNextTime_;
  }
  void SetCurrInput(conflictInput in) {
    std::lock_guard lock(inputLock_);
    currInput_ = in;
  }
};

fetchedRevisions Fetched(int64_t u, std::optional<int64_t> m, size_t count = 1, bool squash = false) {
  fetchedRevisions f;
  f.lastUnmerged = tarnmd::Revision(u);
  // With no m, lastMerged keeps its default, which is a different input from a low merged
  // revision.
  if (m) f.lastMerged = tarnmd::Revision(*m);
  f.unmergedCount = count;
  f.pendingLocalSquash = squash;
  return f;
}

TEST_F(ResolverTest, UpdateCurrInput) {
  bookkeepingResolver cr(*config_, engine_);
  const conflictInput start{tarnmd::Revision(5), tarnmd::Revision(7)};
  struct Case {
    const char* name;
    fetchedRevisions fetched;
    conflictInput want;
    std::string wantError;
    bool lockNext;
  };
  // Starting from (5, 7), a fetched merged 6 is an error, but no merged revision at all lowers
  // that side to 0. A stale value on either side leaves the whole input alone: Fetched(4, 9) does
  // not raise merged to 9. The lock flag needs more than 500 unmerged revisions, so 500 leaves it
  // clear and 501 sets it; a pending squash sets it with a count of 1.
  const std::vector<Case> cases = {
      {"raised to what was fetched", Fetched(6, 9), {tarnmd::Revision(6), tarnmd::Revision(9)}, "", false},
      {"no merged revisions", Fetched(5, std::nullopt), {tarnmd::Revision(5), tarnmd::Revision(0)}, "", false},
      {"a stale unmerged fetch", Fetched(4, 9), start,
       "Unmerged revision 4 is lower than the expected unmerged revision 5", false},
      {"a stale merged fetch", Fetched(6, 6), start, "Merged revision 6 is lower than the expected merged revision 7",
       false},
      {"exactly 500 unmerged revisions", Fetched(6, 9, 500), {tarnmd::Revision(6), tarnmd::Revision(9)}, "", false},
      {"501 unmerged revisions", Fetched(6, 9, 501), {tarnmd::Revision(6), tarnmd::Revision(9)}, "", true},
      {"a pending local squash", Fetched(6, std::nullopt, 1, true), {tarnmd::Revision(6), tarnmd::Revision(0)}, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cr.SetCurrInput(start);
    // Finishing without an error clears the lock flag, so no case starts with the flag of the one
    // before.
    cr.finishResolution(ctx_, {});
    base::Error err = cr.updateCurrInput(ctx_, c.fetched);
    EXPECT_EQ(err.Message(), c.wantError);
    EXPECT_EQ(cr.CurrInput(), c.want);
    EXPECT_EQ(cr.LockNextTime(), c.lockNext);
  }
  auto [done, cancel] = ctx_.WithCancel();
  cancel();
  cr.SetCurrInput(start);
  // (9, 9) would raise both sides, but the cancelled context is noticed before the input is
  // touched.
  EXPECT_EQ(cr.updateCurrInput(done, Fetched(9, 9)), base::ContextCanceled());
  EXPECT_EQ(cr.CurrInput(), start);
}

TEST_F(ResolverTest, CancelledRunsBlockWritesAfterTheThreshold) {
  bookkeepingResolver cr(*config_, engine_);
  // Neither an expired deadline nor a wrapped cancellation counts.
  for (int i = 0; i < 600; ++i) cr.finishResolution(ctx_, base::DeadlineExceeded());
  cr.finishResolution(ctx_, base::Wrap(base::ContextCanceled(), "wrapped"));
  EXPECT_FALSE(cr.LockNextTime());
  for (int i = 0; i < 500; ++i) cr.finishResolution(ctx_, base::ContextCanceled());
  EXPECT_FALSE(cr.LockNextTime());
  // The 501st plain cancellation sets the flag; the 500th did not.
  cr.finishResolution(ctx_, base::ContextCanceled());
  EXPECT_TRUE(cr.LockNextTime());
  EXPECT_TRUE(Logged("Finished conflict resolution"));
  // A success clears the flag and the count.
  cr.finishResolution(ctx_, {});
  EXPECT_FALSE(cr.LockNextTime());
  // Had the success cleared the flag but kept the count, this would be cancellation 502 and would
  // set the flag again.
  cr.finishResolution(ctx_, base::ContextCanceled());
  EXPECT_FALSE(cr.LockNextTime());
}

}  // namespace
}  // namespace libtarn
