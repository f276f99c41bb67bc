/*
 * Tests the retrieval queue with a getter whose fetches can be held at a gate, and with fake disk
 * caches that log their calls. A test starts the queue with chosen worker counts, serves blocks
 * under fresh pointers and reads answers through Outcome. Where requests must pile up,
 * OccupyWorker parks the single worker on a block of its own until gate.Set. Fetch counts, logged
 * calls and the targets' contents then show which path each request took.
 */
#include "libtarn/blocks/block_retrieval_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "libtarn/blocks/testing/block_ops_fixture.h"
#include "libtarn/blocks/testing/gated_getter.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::TestPtr;

// Only a bound against hanging: a wait returns as soon as its event is set, so a passing test does
// not spend the 30 seconds.
constexpr base::Duration kWait = base::kSecond * 30;

base::Error Outcome(const base::ErrorHandOff& ch) {
  EXPECT_TRUE(ch.Ready().WaitFor(kWait));
  return ch.Take(base::Context::Background()).error();
}

// queue_ is declared after config_ and so destroyed before it, as the queue keeps a reference to
// the config.
class RetrievalQueueTest : public ::testing::Test {
 protected:
  // Set before any queue starts, because each worker asks the config for its getter once, at the
  // top of its loop.
  RetrievalQueueTest() { config_.getter = getter_; }

  void Start(int workers, int prefetchWorkers) {
    queue_ = std::make_unique<blockRetrievalQueue>(workers, prefetchWorkers, config_);
    queue_->Start();
  }
  BlockPointer Served(std::shared_ptr<const Block> block) {
    BlockPointer p = TestPtr();
    getter_->Serve(p, std::move(block));
    return p;
  }
  // The defaults make an on-demand request, which a queue started with no prefetch workers can
  // serve.
  base::ErrorHandOff Request(const BlockPointer& p, Block* target, int priority = kOnDemandPriority,
                             const base::Context& ctx = base::Context::Background()) {
    return queue_->Request(ctx, priority, kmd_, p, target, BlockCacheLifetime::Transient);
  }
  // Holds the only worker on a fetch of its own.
  void OccupyWorker() {
    getter_->Hold();
    busy_ = Served(DirectFile(1));
    busyCh_ = Request(busy_, &busyTarget_);
    // Once the fetch has started the worker has left the queue's wait, so later requests stay
    // queued until the gate opens.
    ASSERT_TRUE(getter_->started.WaitFor(kWait));
  }

  testing::TestBlockConfig config_;
  std::shared_ptr<testing::GatedGetter> getter_ = std::make_shared<testing::GatedGetter>();
  std::shared_ptr<const KeyMetadata> kmd_ = std::make_shared<testing::FakeKeyMetadata>();
  std::unique_ptr<blockRetrievalQueue> queue_;
  BlockPointer busy_;
  FileBlock busyTarget_;
  base::ErrorHandOff busyCh_;
};

// The two FileBlock targets have the same key and share a retrieval; the CommonBlock target has
// its own. All three are queued before anything is cached, so exactly two fetches follow.
TEST_F(RetrievalQueueTest, TwoReadersShareOneFetchPerTargetType) {
  Start(1, 0);
  OccupyWorker();
  BlockPointer p = Served(DirectFile(5, 4));
  FileBlock a, b;
  CommonBlock c;
  base::ErrorHandOff ca = Request(p, &a), cb = Request(p, &b), cc = Request(p, &c);
  getter_->gate.Set();
  EXPECT_TRUE(Outcome(ca).ok());
  EXPECT_TRUE(Outcome(cb).ok());
  EXPECT_TRUE(Outcome(cc).ok());
  EXPECT_EQ(a.Contents, std::vector<uint8_t>(5, 4));
  EXPECT_EQ(b.Contents, a.Contents);
  EXPECT_EQ(getter_->FetchesOf(p), 2u);  // One per target type.
  // Needs no wait: a retrieval leaves the map before its requesters are answered.
  EXPECT_EQ(queue_->pendingRetrievals(), 0u);
}

// A single worker makes the fetch order the heap's order, so insertion order alone decides between
// equal priorities.
TEST_F(RetrievalQueueTest, EqualPrioritiesAreServedInArrivalOrder) {
  Start(1, 0);
  OccupyWorker();
  std::vector<BlockPointer> ptrs;
  std::vector<FileBlock> targets(5);
  std::vector<base::ErrorHandOff> chs;
  for (int i = 0; i < 5; ++i) {
    ptrs.push_back(Served(DirectFile(1)));
    chs.push_back(Request(ptrs.back(), &targets[i]));
  }
  getter_->gate.Set();
  for (auto& ch : chs) EXPECT_TRUE(Outcome(ch).ok());
  std::vector<tarnblock::ID> fetched = getter_->Fetched();
  // Five requests and the block that held the worker: fetched[0] is busy_, so ptrs[0] is at 1 and
  // ptrs[4] at 5.
  ASSERT_EQ(fetched.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetched[i + 1], ptrs[i].ID);
}

TEST_F(RetrievalQueueTest, AJoinedPrefetchIsRaisedAndWakesAnOnDemandWorker) {
  Start(1, 0);  // No prefetch worker: only a raise gets the block fetched.
  BlockPointer p = Served(DirectFile(2));
  FileBlock pre, now;
  // Priority -100 leaves a token for prefetch workers only, and there are none, so the short wait
  // below must time out.
  base::ErrorHandOff cp = Request(p, &pre, -100);
  EXPECT_FALSE(cp.Ready().WaitFor(base::kMillisecond * 50));
  // Joins the queued retrieval and lifts it to on-demand, which adds the token the one worker
  // waits for. One fetch then answers both requesters.
  base::ErrorHandOff cn = Request(p, &now);
  EXPECT_TRUE(Outcome(cn).ok());
  EXPECT_TRUE(Outcome(cp).ok());
  EXPECT_EQ(getter_->FetchesOf(p), 1u);
}

// Once the fetch has started, the retrieval is out of the heap but still in the map. The second
// request joins it there; had it queued its own, the free on-demand worker would have made a
// second fetch.
TEST_F(RetrievalQueueTest, JoiningARunningFetchChangesNothing) {
  Start(1, 1);
  getter_->Hold();
  BlockPointer p = Served(DirectFile(2));
  FileBlock pre, now;
  base::ErrorHandOff cp = Request(p, &pre, -100);
  ASSERT_TRUE(getter_->started.WaitFor(kWait));
  base::ErrorHandOff cn = Request(p, &now);
  getter_->gate.Set();
  EXPECT_TRUE(Outcome(cn).ok());
  EXPECT_TRUE(Outcome(cp).ok());
  EXPECT_EQ(getter_->FetchesOf(p), 1u);
}

// The retrieval is still queued when its only context ends, so the worker later answers it without
// fetching. The request made after the cancel cannot join it and gets a new retrieval, which
// accounts for the one fetch.
TEST_F(RetrievalQueueTest, ASoleRequesterThatCancelsGetsCanceledWithoutAFetch) {
  Start(1, 0);
  OccupyWorker();
  BlockPointer p = Served(DirectFile(3));
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  FileBlock gone, fresh;
  base::ErrorHandOff cg = Request(p, &gone, kOnDemandPriority, ctx);
  cancel();
  base::ErrorHandOff cf = Request(p, &fresh);  // Starts anew.
  getter_->gate.Set();
  EXPECT_EQ(Outcome(cg), base::ContextCanceled());
  EXPECT_TRUE(Outcome(cf).ok());
  EXPECT_EQ(getter_->FetchesOf(p), 1u);
  EXPECT_EQ(fresh.Contents.size(), 3u);
}

// The second requester's live context keeps the shared retrieval going. Answers go to all its
// requests, so even the one that cancelled gets the block.
TEST_F(RetrievalQueueTest, OneOfTwoCancellingStillGivesBothTheBlock) {
  Start(1, 0);
  OccupyWorker();
  BlockPointer p = Served(DirectFile(3));
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  FileBlock a, b;
  base::ErrorHandOff ca = Request(p, &a, kOnDemandPriority, ctx);
  base::ErrorHandOff cb = Request(p, &b);
  cancel();
  getter_->gate.Set();
  EXPECT_TRUE(Outcome(ca).ok());
  EXPECT_TRUE(Outcome(cb).ok());
  EXPECT_EQ(a.Contents.size(), 3u);
}

class SignallingDiskCache : public testing::FakeDiskBlockCache {
 public:
  base::Error UpdateMetadata(const base::Context& ctx, const tarnblock::ID& id, bool t, bool f) override {
    base::Error err = FakeDiskBlockCache::UpdateMetadata(ctx, id, t, f);
    // The event is set after the base class has logged the call, so a test that wakes on it finds
    // both updates in the log.
    if (++updates == 2) updated.Set();
    return err;
  }
  std::atomic<int> updates{0};
  // Set at the second update: the block's, then its prefetched child's.
  base::Event updated;
};

// The directory comes from the disk cache at on-demand priority, so its update is (true, false)
// and its child is handed to the prefetcher. The child arrives at a priority below 1, so its
// update is (false, false) and goes no further down.
TEST_F(RetrievalQueueTest, ADiskCacheHitPrefetchesAndRecordsTriggered) {
  auto disk = std::make_shared<SignallingDiskCache>();
  config_.disk = disk;
  Start(1, 1);
  BlockPointer child = Served(DirectFile(1));
  auto dir = std::make_shared<DirBlock>();
  DirEntry entry;
  static_cast<BlockPointer&>(entry) = child;
  entry.Type = EntryType::File;
  dir->Children["f"] = entry;
  BlockPointer p = Served(dir);
  // The buffer has one byte because checkCaches takes an empty one for a miss; the final false
  // says the children were not prefetched yet.
  disk->calls.Reply("Get", DiskCachedBlock{base::Bytes(1, 1), {}, false});
  DirBlock target;
  EXPECT_TRUE(Outcome(Request(p, &target)).ok());
  EXPECT_EQ(target.Children.size(), 1u);
  // Updates run on a task that may end after the request is answered, so the log is read only
  // after this wait.
  ASSERT_TRUE(disk->updated.WaitFor(kWait));
  EXPECT_EQ(disk->calls.Count("UpdateMetadata(" + p.ID.String() + " true false)"), 1u);
  EXPECT_EQ(getter_->FetchesOf(p), 0u);
  // The child was prefetched (from the disk cache too) at a low priority.
  EXPECT_EQ(disk->calls.Count("UpdateMetadata(" + child.ID.String() + " false false)"), 1u);
  EXPECT_TRUE(config_.cache->Get(child).ok());
}

// Signals at every update, so the first one is enough to wake the test.
class FirstUpdateDiskCache : public testing::FakeDiskBlockCache {
 public:
  base::Error UpdateMetadata(const base::Context& ctx, const tarnblock::ID& id, bool t, bool f) override {
    base::Error err = FakeDiskBlockCache::UpdateMetadata(ctx, id, t, f);
    updated.Set();
    return err;
  }
  base::Event updated;
};

// Covers three kinds of memory hit: prefetched with the same lifetime, prefetched but now asked
// for as Permanent, and not yet prefetched. Only the first returns without calling
// CacheAndPrefetch.
TEST_F(RetrievalQueueTest, ACleanHitWhoseChildrenWerePrefetchedHandsNothingOn) {
  auto disk = std::make_shared<FirstUpdateDiskCache>();
  config_.disk = disk;
  Start(1, 0);
  const tlf::ID tlf = kmd_->TlfID();
  const BlockPointer done = TestPtr(), fresh = TestPtr(), kept = TestPtr();
  // The last argument says whether the children were prefetched. An empty error converts to false,
  // so ASSERT_FALSE checks that the put worked.
  ASSERT_FALSE(config_.cache->PutWithPrefetch(done, tlf, DirectFile(4), BlockCacheLifetime::Transient, true));
  ASSERT_FALSE(config_.cache->PutWithPrefetch(fresh, tlf, DirectFile(5), BlockCacheLifetime::Transient, false));
  ASSERT_FALSE(config_.cache->PutWithPrefetch(kept, tlf, DirectFile(6), BlockCacheLifetime::Transient, true));

  FileBlock a, b, c;
  EXPECT_TRUE(Outcome(Request(done, &a)).ok());
  EXPECT_EQ(a.Contents.size(), 4u);
  // Asked to keep it for good: the cache must learn that.
  EXPECT_TRUE(Outcome(queue_->Request(base::Context::Background(), kOnDemandPriority, kmd_, kept, &c,
                                      BlockCacheLifetime::Permanent))
                  .ok());
  EXPECT_EQ(c.Contents.size(), 6u);
  // Its prefetch still to start: the hit triggers it and records so.
  EXPECT_TRUE(Outcome(Request(fresh, &b)).ok());
  EXPECT_EQ(b.Contents.size(), 5u);
  ASSERT_TRUE(disk->updated.WaitFor(kWait));
  // Updates run in the order they were queued, in one task: the first seen
  // is the first queued, so the prefetched hit queued none.
  const std::vector<std::string> updates = disk->calls.Calls();
  // All three requests hit memory, so no disk Get comes before the first update. The update for
  // fresh may still be on its way, so nothing is asserted about it.
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.front(), "UpdateMetadata(" + kept.ID.String() + " true true)");
  EXPECT_EQ(disk->calls.Count("UpdateMetadata(" + done.ID.String() + " true true)"), 0u);
  EXPECT_EQ(getter_->FetchesOf(done) + getter_->FetchesOf(fresh) + getter_->FetchesOf(kept), 0u);
  // Removes the block only if it is still transient, so finding it afterwards shows that the
  // request raised its lifetime.
  ASSERT_FALSE(config_.cache->DeleteTransient(kept, tlf));
  base::Result<CachedBlock> permanent = config_.cache->GetWithPrefetch(kept);
  ASSERT_TRUE(permanent.ok());
  EXPECT_EQ(permanent->lifetime, BlockCacheLifetime::Permanent);
}

// Covers the three ways to be turned away: a null target, a retrieval still queued at Shutdown,
// and a request made after it.
TEST_F(RetrievalQueueTest, RefusalsAndShutdown) {
  Start(1, 0);
  EXPECT_EQ(Outcome(Request(TestPtr(), nullptr)).Message(), "nil block passed to blockRetrievalQueue.Request");
  EXPECT_EQ(queue_->pendingRetrievals(), 0u);

  OccupyWorker();
  FileBlock queued, late;
  base::ErrorHandOff cq = Request(Served(DirectFile(1)), &queued);
  queue_->Shutdown();
  // Arrives while the gate is still shut, so Shutdown itself answers the queued request, not the
  // worker.
  EXPECT_EQ(Outcome(cq), base::EndOfStream());
  EXPECT_EQ(Outcome(Request(Served(DirectFile(1)), &late)), base::EndOfStream());
  getter_->gate.Set();
  // The fetch that was running at Shutdown still ends normally and gives its requester the block.
  EXPECT_TRUE(Outcome(busyCh_).ok());
}

// A failed fetch caches nothing and its key leaves the map, so the same request fetches again: two
// requests, two fetches, the same error twice.
TEST_F(RetrievalQueueTest, AFailedFetchLeavesNothingBehind) {
  Start(1, 0);
  BlockPointer p = TestPtr();
  getter_->Fail(p, base::NewError("server down"));
  FileBlock t;
  EXPECT_EQ(Outcome(Request(p, &t)).Message(), "server down");
  EXPECT_EQ(queue_->pendingRetrievals(), 0u);
  EXPECT_EQ(Outcome(Request(p, &t)).Message(), "server down");
  EXPECT_EQ(getter_->FetchesOf(p), 2u);
}

// Eight threads share 50 pointers, so requests often join, replace and cancel each other's
// retrievals. Seeding by thread number repeats each thread's choices, though not how the threads
// interleave.
TEST_F(RetrievalQueueTest, ManyWorkersRandomCancelsEveryRequesterAnsweredOnce) {
  Start(100, 2);
  std::vector<BlockPointer> ptrs;
  for (int i = 0; i < 50; ++i) ptrs.push_back(Served(DirectFile(1 + i % 7)));
  std::atomic<int> answered{0};
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < kEach; ++i) {
        auto [ctx, cancel] = base::Context::Background().WithCancel();
        FileBlock target;
        // About half the requests are on demand; the rest have a priority from 0 down to -49.
        base::ErrorHandOff ch = queue_->Request(ctx, rng() % 2 ? kOnDemandPriority : -static_cast<int>(rng() % 50),
                                                kmd_, ptrs[rng() % ptrs.size()], &target,
                                                BlockCacheLifetime::DoNotCache);
        if (rng() % 3 == 0) cancel();
        // The wait also keeps target alive until the queue has filled it, since it goes out of
        // scope at the end of each turn.
        if (!ch.Ready().WaitFor(kWait)) continue;
        base::Error err = ch.Take(base::Context::Background()).error();
        // A cancelled request may still get the block if the fetch finished first or another
        // requester kept it going, so both results count.
        if (!err || err == base::ContextCanceled()) ++answered;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads of 200 requests make 1600 answers; a request that timed out or ended with another
  // error would leave the count short.
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_EQ(queue_->pendingRetrievals(), 0u);
}

}  // namespace
}  // namespace libtarn
