#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/event.h"
#include "libtarn/data/session_info.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/fbm/folder_block_manager_standard.h"
#include "libtarn/fbm/testing/fbm_world.h"
#include "libtarn/folder/testing/history_md_ops.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"

namespace libtarn {
namespace {

using testing::PointerTo;

const tarncrypto::VerifyingKey kThisDevice(oxbeam1::KID("0120ab"));
const tarncrypto::VerifyingKey kOtherDevice(oxbeam1::KID("0120cd"));

// One revision of a test history.
struct Rev {
  size_t unrefs = 0;
  // How long before the run it was written.
  base::Duration age = base::kMinute * 2;
  bool gcOnly = false;
  int64_t gcLatest = 0;
  int64_t lastGC = 0;
  tarncrypto::VerifyingKey writer = kThisDevice;
};

// Builds `count` revisions from `rev`.
std::vector<Rev> Many(size_t count, Rev rev) { return std::vector<Rev>(count, rev); }

class QuotaReclamationTest : public ::testing::Test {
 public:
  QuotaReclamationTest() {
    world.config->SetMDOps(history);
    world.config->SetVEVUV(vevuv);
    vevuv->calls.Reply("GetCurrentSession",
                       SessionInfo{libob::NewNormalizedUsername("alice"), testing::AliceLaptop().uid, {}, kThisDevice});
    FreshServers();
  }
  // New block and metadata server fakes that grant the truncate lock.
  void FreshServers() {
    world.bops = std::make_shared<testing::FakeBlockOps>();
    world.config->SetBlockOps(world.bops);
    mdserver = std::make_shared<testing::FakeMDServer>();
    world.config->SetMDServer(mdserver);
    mdserver->calls.Reply("TruncateLock", true);
    mdserver->calls.Reply("TruncateUnlock", true);
  }
  ~QuotaReclamationTest() override { fbm.reset(); }

  // Revisions 1 to n of `revs`; the last one is the head.
  void Write(const std::vector<Rev>& revs) {
    uint8_t seed = 0;
    for (size_t i = 0; i < revs.size(); i++) {
      const Rev& r = revs[i];
      std::vector<OpPtr> ops;
      if (r.gcOnly) {
        auto gc = std::make_shared<GCOp>();
        gc->LatestRev = tarnmd::Revision(r.gcLatest);
        gc->AddUnrefBlock(PointerTo(++seed));
        ops.push_back(gc);
      } else {
        // The parent stays where it was: only the unrefs count.
        std::shared_ptr<rmOp> o = *newRmOp("f", PointerTo(250));
        EXPECT_FALSE(o->Dir.setRef(PointerTo(250)));
        for (size_t u = 0; u < r.unrefs; u++) o->AddUnrefBlock(PointerTo(++seed));
        ops.push_back(o);
      }
      auto md = testing::RevisionWith(static_cast<int64_t>(i + 1), ops);
      md->SetLastGCRevision(tarnmd::Revision(r.lastGC));
      auto irmd = testing::Immutable(md, testing::MDIDOf(static_cast<uint8_t>(i % 250 + 1)),
                                     world.clock->Now() - r.age, r.writer);
      history->AddMerged(irmd);
      if (i + 1 == revs.size()) {
        std::lock_guard lock(world.helper.mu);
        world.helper.head = irmd;
      }
    }
  }

  void Run() {
    if (!fbm) fbm = newFolderBlockManager(*world.config, FolderBranch{testing::FbmTlf(), ""}, world.helper);
    fbm->forceQuotaReclamation();
    ASSERT_FALSE(fbm->waitForQuotaReclamations(ctx));
  }

  size_t PointersDeleted() {
    size_t n = 0;
    for (const std::string& call : world.bops->calls.Calls()) {
      for (size_t at = call.find("BlockPointer{"); at != std::string::npos; at = call.find("BlockPointer{", at + 1)) {
        n++;
      }
    }
    return n;
  }
  // The LatestRev of each GC op written, in order.
  std::vector<int64_t> GCWritten() {
    std::lock_guard lock(world.helper.mu);
    std::vector<int64_t> out;
    for (const auto& op : world.helper.gcOps) out.push_back(tarnmd::Number(op->LatestRev));
    return out;
  }

  base::Context ctx = base::Context::Background();
  testing::FbmWorld world;
  std::shared_ptr<testing::HistoryMDOps> history = std::make_shared<testing::HistoryMDOps>();
  std::shared_ptr<testing::FakeMDServer> mdserver = std::make_shared<testing::FakeMDServer>();
  std::shared_ptr<testing::FakeVEVUV> vevuv = std::make_shared<testing::FakeVEVUV>();
  std::shared_ptr<folderBlockManagerStandard> fbm;
};

TEST_F(QuotaReclamationTest, RunsCoverTheOldEnoughRangeAndRecordIt) {
  std::vector<Rev> capped = Many(300, Rev{1});
  capped.back().lastGC = 50;
  std::vector<Rev> withGC = Many(4, Rev{2});
  withGC[1] = Rev{.gcOnly = true, .gcLatest = 0};
  withGC.push_back(Rev{2, base::Duration(0)});
  struct Case {
    std::string name;
    std::vector<Rev> revs;
    std::vector<int64_t> wantGC;
    size_t wantDeleted;
    int64_t wantOldEnough;
    bool wantLocked;
  };
  const std::vector<Case> cases = {
      {"nothing old enough", Many(3, Rev{2, base::Duration(0)}), {}, 0, 0, true},
      {"all old enough", Many(5, Rev{2}), {5}, 10, 5, true},
      {"no unreferenced pointers", Many(3, Rev{0}), {3}, 0, 3, true},
      {"newest revision too young; a gc op adds nothing", withGC, {4}, 6, 4, true},
      {"range cut near the threshold", Many(5, Rev{50}), {3}, 150, 5, true},
      {"one large revision is not cut", Many(1, Rev{250}), {1}, 250, 1, true},
      {"capped at 100 revisions", capped, {150}, 100, 150, true},
      {"head is the gc of the revision before", {Rev{2}, Rev{.gcOnly = true, .gcLatest = 1}}, {}, 0, 0, false},
      {"head by another device 23 hours ago", {Rev{2, base::kHour * 23, false, 0, 0, kOtherDevice}}, {}, 0, 0, false},
      {"head by another device 25 hours ago", {Rev{2, base::kHour * 25, false, 0, 0, kOtherDevice}}, {1}, 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history = std::make_shared<testing::HistoryMDOps>();
    world.config->SetMDOps(history);
    world.config->SetMDCache(std::make_shared<MDCacheStandard>());
    FreshServers();
    {
      std::lock_guard lock(world.helper.mu);
      world.helper.gcOps.clear();
    }
    fbm.reset();
    Write(c.revs);
    Run();
    EXPECT_EQ(GCWritten(), c.wantGC);
    EXPECT_EQ(PointersDeleted(), c.wantDeleted);
    EXPECT_EQ(tarnmd::Number(fbm->getLastQRData().revision), c.wantOldEnough);
    EXPECT_EQ(mdserver->calls.Count("TruncateLock") > 0, c.wantLocked);
    if (c.wantLocked) {
      EXPECT_EQ(mdserver->calls.Count("TruncateUnlock"), mdserver->calls.Count("TruncateLock"));
    }
  }
}

TEST_F(QuotaReclamationTest, ASecondRunOnTheSameHeadWaitsForItToAge) {
  // The newest revision is too young the first time.
  std::vector<Rev> revs = Many(3, Rev{1});
  revs.back().age = base::Duration(0);
  Write(revs);
  Run();
  EXPECT_EQ(GCWritten(), (std::vector<int64_t>{2}));
  EXPECT_EQ(tarnmd::Number(fbm->getLastQRData().revision), 2);

  // Same head, still young: no run.
  Run();
  EXPECT_EQ(mdserver->calls.Count("TruncateLock"), 1u);

  world.clock->Advance(base::kMinute * 2);
  Run();
  EXPECT_EQ(GCWritten(), (std::vector<int64_t>{2, 3}));

  // Same head, reached: nothing more.
  Run();
  EXPECT_EQ(mdserver->calls.Count("TruncateLock"), 2u);

  fbm->clearLastQRData();
  EXPECT_EQ(tarnmd::Number(fbm->getLastQRData().revision), 0);
  EXPECT_EQ(fbm->getLastQRData().time, base::Time{});
}

TEST_F(QuotaReclamationTest, FailuresTouchNothingAndRecordNothing) {
  struct Case {
    std::string name;
    std::function<void(QuotaReclamationTest&)> breakIt;
    size_t wantDeleteCalls;
  };
  const std::vector<Case> cases = {
      {"truncate lock held elsewhere", [](QuotaReclamationTest& t) { t.mdserver->calls.Reply("TruncateLock", false); },
       0},
      {"not a writer",
       [](QuotaReclamationTest& t) {
         t.vevuv->calls.Reply("GetCurrentSession",
                              SessionInfo{libob::NewNormalizedUsername("bob"), testing::BobPhone().uid, {}, kThisDevice});
       },
       0},
      {"deleting refused",
       [](QuotaReclamationTest& t) { t.world.bops->calls.FailWith("Delete", base::NewError("refused")); }, 1},
      {"gc revision not written",
       [](QuotaReclamationTest& t) {
         std::lock_guard lock(t.world.helper.mu);
         t.world.helper.finalizeErr = base::NewError("put failed");
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuotaReclamationTest* t = this;
    fbm.reset();
    FreshServers();
    c.breakIt(*t);
    Write(Many(3, Rev{2}));
    Run();
    EXPECT_EQ(world.bops->calls.Count("Delete"), c.wantDeleteCalls);
    EXPECT_EQ(tarnmd::Number(fbm->getLastQRData().revision), 0);
    // Put things back for the next case.
    vevuv->calls.Reply("GetCurrentSession",
                       SessionInfo{libob::NewNormalizedUsername("alice"), testing::AliceLaptop().uid, {}, kThisDevice});
    std::lock_guard lock(world.helper.mu);
    world.helper.finalizeErr = {};
  }
}

// Holds the first head request until released.
class GatedHelper : public testing::StubFbmHelper {
 public:
  base::Result<std::shared_ptr<const ImmutableRootMetadata>> getMostRecentFullyMergedMD(
      const base::Context& ctx) override {
    if (calls++ == 0) {
      entered.Set();
      (void)release.Wait(ctx);
    }
    return StubFbmHelper::getMostRecentFullyMergedMD(ctx);
  }
  std::atomic<int> calls{0};
  base::Event entered, release;
};

TEST_F(QuotaReclamationTest, RequestsMadeWhileOneIsPendingAreMerged) {
  GatedHelper helper;
  auto gated = newFolderBlockManager(*world.config, FolderBranch{testing::FbmTlf(), ""}, helper);
  gated->forceQuotaReclamation();
  ASSERT_FALSE(helper.entered.Wait(ctx));
  gated->forceQuotaReclamation();
  gated->forceQuotaReclamation();
  helper.release.Set();
  ASSERT_FALSE(gated->waitForQuotaReclamations(ctx));
  EXPECT_EQ(helper.calls.load(), 2);
}

TEST_F(QuotaReclamationTest, PeriodicRunsComeOnePeriodAfterStartOnTheFakeClock) {
  GatedHelper helper;
  helper.release.Set();
  auto periodic = newFolderBlockManager(*world.config, FolderBranch{testing::FbmTlf(), ""}, helper);
  ASSERT_TRUE(world.clock->WaitForTimers(1));
  EXPECT_EQ(helper.calls.load(), 0);
  world.clock->Advance(world.config->QuotaReclamationPeriod());
  ASSERT_FALSE(helper.entered.Wait(ctx));
}

// Holds the first run's garbage-collection revision, written after its
// deletions, until released, or, if it sees cancels, until cancelled.
class GatedFinalizeHelper : public testing::StubFbmHelper {
 public:
  base::Error finalizeGCOp(const base::Context& ctx, std::shared_ptr<GCOp> op) override {
    if (finalizes++ == 0) {
      entered.Set();
      (void)release.Wait(seesCancel ? ctx : base::Context::Background());
    }
    return StubFbmHelper::finalizeGCOp(ctx, std::move(op));
  }
  std::atomic<int> finalizes{0};
  base::Event entered, release;
  // An engine call waiting for a lock sees no cancel.
  bool seesCancel = true;
};

// A stop's check reads the block server: the run that removed references
// ends with the revision recording it before the stop goes on, and no run
// starts after.
TEST_F(QuotaReclamationTest, AStopWaitsForTheRunningReclamationAndStartsNoOther) {
  Write(Many(3, Rev{2}));
  GatedFinalizeHelper helper;
  {
    std::lock_guard lock(world.helper.mu);
    helper.head = world.helper.head;
  }
  auto gated = newFolderBlockManager(*world.config, FolderBranch{testing::FbmTlf(), ""}, helper);
  gated->forceQuotaReclamation();
  ASSERT_FALSE(helper.entered.Wait(ctx));
  EXPECT_EQ(world.bops->calls.Count("Delete"), 1u);
  auto [given, giveUp] = ctx.WithCancel();
  giveUp();
  EXPECT_EQ(gated->stopQuotaReclamations(given).Message(), "context canceled") << "the run has not recorded yet";

  helper.release.Set();
  ASSERT_FALSE(gated->stopQuotaReclamations(ctx));
  {
    std::lock_guard lock(helper.mu);
    EXPECT_EQ(helper.gcOps.size(), 1u);
  }
  // Forgotten, the last run would be done again.
  gated->clearLastQRData();
  gated->forceQuotaReclamation();
  ASSERT_FALSE(gated->waitForQuotaReclamations(ctx));
  EXPECT_EQ(mdserver->calls.Count("TruncateLock"), 1u);
  EXPECT_EQ(helper.finalizes.load(), 1);
}

// The engine goes once its stop returned: by then the revision that the
// cancelled run gave up waiting for has left the engine.
TEST_F(QuotaReclamationTest, AShutdownWaitsForTheRevisionItsRunGaveUpOn) {
  Write(Many(3, Rev{2}));
  auto helper = std::make_unique<GatedFinalizeHelper>();
  helper->seesCancel = false;
  {
    std::lock_guard lock(world.helper.mu);
    helper->head = world.helper.head;
  }
  fbm = newFolderBlockManager(*world.config, FolderBranch{testing::FbmTlf(), ""}, *helper);
  fbm->forceQuotaReclamation();
  ASSERT_FALSE(helper->entered.Wait(ctx));
  fbm->shutdown();
  auto [given, giveUp] = ctx.WithCancel();
  giveUp();
  EXPECT_EQ(fbm->waitForShutdown(given).Message(), "context canceled") << "the revision is still being written";

  helper->release.Set();
  ASSERT_FALSE(fbm->waitForShutdown(ctx));
  {
    std::lock_guard lock(helper->mu);
    EXPECT_EQ(helper->gcOps.size(), 1u);
  }
  helper.reset();
  EXPECT_EQ(mdserver->calls.Count("TruncateUnlock"), 1u) << "the run ended without its revision";
}

}  // namespace
}  // namespace libtarn
