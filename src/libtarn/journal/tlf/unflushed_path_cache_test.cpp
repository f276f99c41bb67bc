/*
 * Tests a cache that maps each unflushed journal revision to the set of paths its operations
 * touch. A fill takes two calls: startInitializeOrWait returns true to the caller that has to
 * fill, which then runs initialize, or abortInitialization to pass the job on. Changes that arrive
 * during a fill are queued and applied before it ends; a filled cache takes a new revision only
 * along with its prepared paths. A fake populator replaces the folder tree, so expected paths such
 * as "root/n5" follow from the pointer seeds alone.
 */
#include "libtarn/journal/tlf/unflushed_path_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/background.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/sync_op.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using testing::PointerTo;

using base::testing::kCtx;

// Names every chain's node after its original pointer: "/d<seed>" for the
// root, "/d<root seed>/n<seed>" for the rest.
class FakePopulator : public chainsPathPopulator {
 public:
  // Gives all ops of a chain one final path, built from the chain's original pointer: original 1
  // yields just "root", original 5 yields "root/n5". Later updates of a file therefore keep its
  // first name.
  base::Error populateChainPaths(const base::Context&, logger::Logger&, crChains& chains, bool) override {
    ++calls;
    if (fail) return fail;
    for (auto& [original, chain] : chains.byOriginal) {
      path p;
      p.nodes.push_back(pathNode{PointerTo(1), "root"});
      if (original != PointerTo(1)) p.nodes.push_back(pathNode{chain->mostRecent, NameOf(original)});
      for (const OpPtr& o : chain->ops) o->setFinalPath(p);
    }
    return {};
  }
  static std::string NameOf(const BlockPointer& ptr) {
    // Inverts PointerTo by trying seeds 1 to 254. The counter stops at 255, so it cannot wrap
    // round to 0 and loop forever.
    for (uint8_t seed = 1; seed < 255; ++seed) {
      if (PointerTo(seed) == ptr) return "n" + std::to_string(seed);
    }
    return "unknown";
  }
  int calls = 0;
  // An empty error means success; a test sets it to make the next fill fail.
  base::Error fail;
};

class UnflushedPathCacheTest : public ::testing::Test {
 protected:
  // Revision `rev` syncs the file whose original pointer is `file`.
  unflushedPathMDInfo Info(int64_t rev, uint8_t file) {
    unflushedPathMDInfo info;
    info.revision = tarnmd::Revision{rev};
    auto o = *newSyncOp(PointerTo(file));
    // The new pointer is the old seed plus 100, so a later revision can continue the chain:
    // Info(1, 5) turns 5 into 105, and Info(3, 105) turns 105 into 205. Seeds above 155 would wrap
    // in the cast.
    o->AddUpdate(PointerTo(file), PointerTo(static_cast<uint8_t>(file + 100)));
    o->addWrite(0, 10);
    info.pmd.Changes.Ops.push_back(o);
    // Assigns only the BlockPointer part of the directory entry. Seed 1 is the one the fake
    // populator takes for the root.
    static_cast<BlockPointer&>(info.pmd.Dir) = PointerTo(1);
    info.localTimestamp = base::Time::FromUnix(1000 + rev);
    return info;
  }
  unflushedPathsPerRevMap Paths(std::initializer_list<const char*> texts) {
    return unflushedPathsPerRevMap(texts.begin(), texts.end());
  }
  // Fills an empty cache with the revisions.
  void Fill(const std::vector<unflushedPathMDInfo>& infos) {
    // A failed ASSERT returns from this helper only, so the calling test goes on with whatever
    // state the cache has.
    ASSERT_TRUE(*cache_.startInitializeOrWait(kCtx));
    auto filled = cache_.initialize(kCtx, writer_, populator_, infos);
    ASSERT_TRUE(filled.ok()) << filled.error().Message();
    ASSERT_TRUE(filled->initialized);
  }

  std::shared_ptr<logger::Logger> log_ = logger::NewNull();
  // Holds a bare pointer taken from log_, which is declared first so that it exists before this
  // initializer runs.
  unflushedPathWriter writer_{.uid = oxbeam1::MakeTestUID(1), .log = log_.get()};
  std::shared_ptr<FakePopulator> populator_ = std::make_shared<FakePopulator>();
  unflushedPathCache cache_;
};

TEST_F(UnflushedPathCacheTest, AnUnfilledCacheIgnoresChanges) {
  EXPECT_FALSE(cache_.getUnflushedPaths());
  // True means the caller has nothing more to do: with no fill done or running, there is nothing
  // to keep up to date.
  EXPECT_TRUE(cache_.appendToCache(Info(1, 5), std::nullopt));
  cache_.removeFromCache(tarnmd::Revision{1});
  EXPECT_TRUE(cache_.reinitializeWithResolution(Info(2, 5), std::nullopt, false));
  EXPECT_FALSE(cache_.getUnflushedPaths());
  // Without a populator there is nothing to prepare.
  auto prepared = cache_.prepUnflushedPaths(kCtx, writer_, Info(1, 5));
  ASSERT_TRUE(prepared.ok());
  EXPECT_FALSE(*prepared);
}

TEST_F(UnflushedPathCacheTest, FillAndKeepUpToDate) {
  // Revision 3 updates pointer 105, which revision 1 made from 5. Both fall into the chain of
  // original 5 and so share the path "root/n5".
  Fill({Info(1, 5), Info(2, 6), Info(3, 105)});
  std::optional<unflushedPathsMap> paths = cache_.getUnflushedPaths();
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (unflushedPathsMap{{tarnmd::Revision{1}, Paths({"root/n5"})},
                                       {tarnmd::Revision{2}, Paths({"root/n6"})},
                                       {tarnmd::Revision{3}, Paths({"root/n5"})}}));

  // A filled cache refuses a revision without paths. The caller prepares them, with no populator
  // to pass this time, and appends again.
  EXPECT_FALSE(cache_.appendToCache(Info(4, 7), std::nullopt));
  auto prepared = cache_.prepUnflushedPaths(kCtx, writer_, Info(4, 7));
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  ASSERT_TRUE(*prepared);
  EXPECT_EQ(**prepared, Paths({"root/n7"}));
  EXPECT_TRUE(cache_.appendToCache(Info(4, 7), *prepared));
  cache_.removeFromCache(tarnmd::Revision{1});
  paths = cache_.getUnflushedPaths();
  // Revisions 1 to 4 less the removed 1.
  EXPECT_EQ(paths->size(), 3u);
  EXPECT_FALSE(paths->contains(tarnmd::Revision{1}));
  EXPECT_TRUE(paths->contains(tarnmd::Revision{4}));
  EXPECT_FALSE(*cache_.startInitializeOrWait(kCtx));
}

TEST_F(UnflushedPathCacheTest, ResolutionsReplaceRevisions) {
  struct Case {
    const char* name;
    bool isLocalSquash;
    std::vector<int64_t> want;
  };
  // The resolution lands at revision 10, so 11 goes in both cases; 8 and 9 survive only a local
  // squash.
  const Case cases[] = {{"local squash keeps the older ones", true, {8, 9, 10}}, {"a branch keeps none", false, {10}}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    unflushedPathsMap paths;
    for (int64_t rev : {8, 9, 10, 11}) paths[tarnmd::Revision{rev}] = Paths({"old"});
    reinitUpcCache(tarnmd::Revision{10}, paths, Paths({"new"}), tc.isLocalSquash);
    std::vector<int64_t> revs;
    for (const auto& [rev, set] : paths) revs.push_back(tarnmd::Number(rev));
    EXPECT_EQ(revs, tc.want);
    // Looked up after the keys were collected, because operator[] would insert a missing revision
    // 10.
    EXPECT_EQ(paths[tarnmd::Revision{10}], Paths({"new"}));
  }

  Fill({Info(1, 5)});
  EXPECT_FALSE(cache_.reinitializeWithResolution(Info(2, 6), std::nullopt, false));
  EXPECT_TRUE(cache_.reinitializeWithResolution(Info(2, 6), Paths({"root/n6"}), false));
  EXPECT_EQ(*cache_.getUnflushedPaths(), (unflushedPathsMap{{tarnmd::Revision{2}, Paths({"root/n6"})}}));
}

TEST_F(UnflushedPathCacheTest, SkippingOnlyAtTheStart) {
  unflushedPathsMap paths{{tarnmd::Revision{1}, Paths({"kept"})}};
  // Revision 1 already has an entry, so it is skipped and keeps its paths; only 2 is computed.
  ASSERT_FALSE(addUnflushedPaths(kCtx, writer_, *populator_, {Info(1, 5), Info(2, 6)}, paths));
  EXPECT_EQ(paths[tarnmd::Revision{1}], Paths({"kept"}));
  EXPECT_EQ(paths[tarnmd::Revision{2}], Paths({"root/n6"}));

  // Revision 3 is new and gets processed, so meeting the known 2 after it is an error: known
  // revisions may only lead the list.
  base::Error err = addUnflushedPaths(kCtx, writer_, *populator_, {Info(3, 7), Info(2, 6)}, paths);
  EXPECT_EQ(err.Message(), "Couldn't skip revision 2 after already processing one");
}

TEST_F(UnflushedPathCacheTest, ChangesDuringAFillAreApplied) {
  ASSERT_TRUE(*cache_.startInitializeOrWait(kCtx));
  // Queued while the fill computes.
  EXPECT_TRUE(cache_.appendToCache(Info(3, 7), std::nullopt));
  cache_.removeFromCache(tarnmd::Revision{1});
  auto filled = cache_.initialize(kCtx, writer_, populator_, {Info(1, 5), Info(2, 6)});
  ASSERT_TRUE(filled.ok()) << filled.error().Message();
  EXPECT_TRUE(filled->initialized);
  // The result holds what the given list yielded, revisions 1 and 2, while the cache has also
  // applied the queue: 1 is gone and 3 is there.
  EXPECT_EQ(filled->paths.size(), 2u);
  EXPECT_FALSE(filled->paths.contains(tarnmd::Revision{3}));
  std::optional<unflushedPathsMap> paths = cache_.getUnflushedPaths();
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (unflushedPathsMap{{tarnmd::Revision{2}, Paths({"root/n6"})},
                                       {tarnmd::Revision{3}, Paths({"root/n7"})}}));
}

TEST_F(UnflushedPathCacheTest, AResolutionQueuedDuringAFill) {
  ASSERT_TRUE(*cache_.startInitializeOrWait(kCtx));
  EXPECT_TRUE(cache_.appendToCache(Info(3, 7), std::nullopt));
  // The queue is replayed in order: 3 arrives with file 7, is replaced by file 8, then 4 is added.
  // Applied last, a resolution at 3 would drop 4.
  EXPECT_TRUE(cache_.reinitializeWithResolution(Info(3, 8), std::nullopt, true));
  EXPECT_TRUE(cache_.appendToCache(Info(4, 9), std::nullopt));
  auto filled = cache_.initialize(kCtx, writer_, populator_, {Info(1, 5), Info(2, 6)});
  ASSERT_TRUE(filled.ok()) << filled.error().Message();
  EXPECT_EQ(*cache_.getUnflushedPaths(), (unflushedPathsMap{{tarnmd::Revision{1}, Paths({"root/n5"})},
                                                            {tarnmd::Revision{2}, Paths({"root/n6"})},
                                                            {tarnmd::Revision{3}, Paths({"root/n8"})},
                                                            {tarnmd::Revision{4}, Paths({"root/n9"})}}));
}

TEST_F(UnflushedPathCacheTest, OneFillerAtATime) {
  ASSERT_TRUE(*cache_.startInitializeOrWait(kCtx));
  // Starts as false so that only the waiter's call can make it true. It is read after join, which
  // orders the waiter's write before the read.
  base::Result<bool> second = false;
  base::Event waiting;
  std::thread waiter([&] {
    (void)waiting.Set();
    second = cache_.startInitializeOrWait(kCtx);
  });
  // The event fires just before the waiter's call, so the waiter may not be blocked yet when the
  // fill is aborted; it is told to fill either way.
  ASSERT_TRUE(waiting.WaitFor(std::chrono::seconds(60)));
  // The failed fill gives up; the waiter is told to fill instead.
  populator_->fail = base::NewError("no tree");
  auto failed = cache_.initialize(kCtx, writer_, populator_, {Info(1, 5)});
  ASSERT_FALSE(failed.ok());
  cache_.abortInitialization();
  waiter.join();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(*second);
  populator_->fail = {};
  // The claim now belongs to the waiter's call, and this thread fills on its behalf.
  auto filled = cache_.initialize(kCtx, writer_, populator_, {Info(1, 5)});
  ASSERT_TRUE(filled.ok());
  EXPECT_TRUE(filled->initialized);
  EXPECT_FALSE(*cache_.startInitializeOrWait(kCtx));
}

TEST_F(UnflushedPathCacheTest, AWaitEndsWithItsContext) {
  ASSERT_TRUE(*cache_.startInitializeOrWait(kCtx));
  auto [ctx, cancel] = kCtx.WithCancel();
  // Canceled before the wait begins. This test holds the claim itself and never ends the fill, so
  // only the context can end the second call.
  cancel();
  base::Result<bool> waited = cache_.startInitializeOrWait(ctx);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().Message(), "context canceled");
}

// A populator that queues another change each time it runs, as writes
// arriving during every attempt would.
class RefillingPopulator : public FakePopulator {
 public:
  base::Error populateChainPaths(const base::Context& ctx, logger::Logger& log, crChains& chains,
                                 bool includeCreates) override {
    // Enters the cache again while initialize is running, so the change joins the queue of the
    // current fill. Whoever sets cache must set next too.
    if (cache != nullptr) (void)cache->appendToCache(next(), std::nullopt);
    return FakePopulator::populateChainPaths(ctx, log, chains, includeCreates);
  }
  unflushedPathCache* cache = nullptr;
  std::function<unflushedPathMDInfo()> next;
};

TEST_F(UnflushedPathCacheTest, AFillThatNeverCatchesUpGivesUp) {
  auto refilling = std::make_shared<RefillingPopulator>();
  refilling->cache = &cache_;
  int64_t rev = 10;
  // Every run queues one more revision, 10, then 11 and so on, so there is always something left
  // to catch up with. The lambda refers to the local rev and must not run after this test body.
  refilling->next = [&] { return Info(rev++, 5); };
  ASSERT_TRUE(*cache_.startInitializeOrWait(kCtx));
  auto filled = cache_.initialize(kCtx, writer_, refilling, {Info(1, 5)});
  ASSERT_TRUE(filled.ok()) << filled.error().Message();
  // Giving up is not an error: the result is ok but not initialized, and the cache stays in its
  // initializing state until the caller aborts.
  EXPECT_FALSE(filled->initialized);
  EXPECT_EQ(cache_.stateForTest(), unflushedPathCacheState::upcInitializing);
  cache_.abortInitialization();
  EXPECT_EQ(cache_.stateForTest(), unflushedPathCacheState::upcUninitialized);
}

}  // namespace
}  // namespace libtarn
