/*
 * Checks which child blocks get requested, in what order and at what priority, and how requests
 * end at shutdown, on a bad data version or by timeout. The first fixture puts a fake retriever
 * behind the prefetcher and compares the request strings it recorded. The second runs a real
 * blockRetrievalQueue with its own prefetcher over a getter that can hold fetches back. Tests that
 * expect requests wait on the returned event before reading the calls, since those are made on the
 * prefetcher's thread.
 */
#include "libtarn/blocks/prefetcher.h"

#include <gtest/gtest.h>

#include "libtarn/blocks/block_retrieval_queue.h"
#include "libtarn/blocks/testing/block_ops_fixture.h"
#include "libtarn/blocks/testing/gated_getter.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::TestPtr;

constexpr base::Duration kPrefetchWait = base::kSecond * 30;

DirEntry Entry(const BlockPointer& p, EntryType t, uint64_t size) {
  DirEntry e;
  static_cast<BlockPointer&>(e) = p;
  e.Type = t;
  e.Size = size;
  return e;
}

class PrefetcherTest : public ::testing::Test {
 protected:
  // Must match the text the fake retriever records for a call, as the tests compare strings.
  std::string Req(int priority, const BlockPointer& p) { return base::Format("Request(%d %s)", priority, p.String()); }

  testing::TestBlockConfig config_;
  testing::FakeBlockRetriever retriever_;
  std::shared_ptr<testing::FakeKeyMetadata> kmd_ = std::make_shared<testing::FakeKeyMetadata>();
};

TEST_F(PrefetcherTest, DirectoryEntriesGoSmallestFirstAndSymlinksAreSkipped) {
  blockPrefetcher p(&retriever_, static_cast<blockOpsConfig*>(&config_));
  p.Start();
  BlockPointer big = TestPtr(), small = TestPtr(), mid = TestPtr(), link = TestPtr();
  auto dir = std::make_shared<DirBlock>();
  dir->Children["a"] = Entry(mid, EntryType::File, 300);
  dir->Children["b"] = Entry(small, EntryType::Exec, 10);
  dir->Children["c"] = Entry(big, EntryType::Dir, 5000);
  // The largest entry, so it sorts last and leaves no gap in the priorities. The wait below ends
  // only because the skipped entry is counted as done too.
  dir->Children["d"] = Entry(link, EntryType::Sym, 9000);
  base::Event done = p.PrefetchAfterBlockRetrieved(dir, TestPtr(), kmd_);
  ASSERT_TRUE(done.WaitFor(kPrefetchWait));
  EXPECT_EQ(retriever_.calls.Calls(), (std::vector<std::string>{Req(-200, small), Req(-201, mid), Req(-202, big)}));
}

TEST_F(PrefetcherTest, SyncedFoldersPrefetchJustBelowOnDemand) {
  ASSERT_TRUE(config_.SetTlfSyncState(kmd_->TlfID(), true).ok());
  blockPrefetcher p(&retriever_, static_cast<blockOpsConfig*>(&config_));
  p.Start();
  BlockPointer c0 = TestPtr(), c1 = TestPtr();
  ASSERT_TRUE(p.PrefetchAfterBlockRetrieved(testing::IndirectFile({c0, c1}), TestPtr(), kmd_).WaitFor(kPrefetchWait));
  // The synced priority replaces the -100 base, and the second child goes one lower than the
  // first.
  EXPECT_EQ(retriever_.calls.Calls(),
            (std::vector<std::string>{Req(kOnDemandPriority - 1, c0), Req(kOnDemandPriority - 2, c1)}));
}

TEST_F(PrefetcherTest, DirectFilesAndCachedChildrenQueueNothing) {
  blockPrefetcher p(&retriever_, static_cast<blockOpsConfig*>(&config_));
  p.Start();
  // Set on return, with no wait: a direct file block has no children to ask for.
  EXPECT_TRUE(p.PrefetchAfterBlockRetrieved(DirectFile(3), TestPtr(), kmd_).IsSet());
  BlockPointer cached = TestPtr();
  ASSERT_TRUE(config_.cache->Put(cached, kmd_->TlfID(), DirectFile(1), BlockCacheLifetime::Transient).ok());
  // The child is found in the cache before the hand-over, so its count drops without a retriever
  // call.
  ASSERT_TRUE(p.PrefetchAfterBlockRetrieved(testing::IndirectFile({cached}), TestPtr(), kmd_).WaitFor(kPrefetchWait));
  EXPECT_TRUE(retriever_.calls.Calls().empty());
}

TEST_F(PrefetcherTest, RequestsAfterShutdownAreSkipped) {
  blockPrefetcher p(&retriever_, static_cast<blockOpsConfig*>(&config_));
  p.Start();
  base::Event stopped = p.Shutdown();
  // Repeated calls return the same event, so several callers may each wait for the stop.
  EXPECT_EQ(p.Shutdown(), stopped);
  ASSERT_TRUE(stopped.WaitFor(kPrefetchWait));
  BlockPointer ptr = TestPtr();
  base::Error err = p.PrefetchBlock(std::make_shared<FileBlock>(), ptr, kmd_, 0);
  EXPECT_EQ(err.Message().rfind("Skipping prefetch for block " + ptr.ID.String(), 0), 0u) << err.Message();
  EXPECT_TRUE(base::causeIs(err, base::EndOfStream()));
  // Children refused this way still count as finished.
  EXPECT_TRUE(p.PrefetchAfterBlockRetrieved(testing::IndirectFile({TestPtr()}), TestPtr(), kmd_).WaitFor(kPrefetchWait));
}

// Nothing waits on a task that never ran.
TEST_F(PrefetcherTest, OneNeverStartedHasShutDownAtOnce) {
  blockPrefetcher p(&retriever_, static_cast<blockOpsConfig*>(&config_));
  // Without Start() no thread exists to set the event, so Shutdown() sets it itself.
  EXPECT_TRUE(p.Shutdown().IsSet());
}

TEST_F(PrefetcherTest, BadDataVersionsAreNotPrefetched) {
  blockPrefetcher p(&retriever_, static_cast<blockOpsConfig*>(&config_));
  p.Start();
  BlockPointer bad = TestPtr();
  bad.DataVer = 0;
  // True means an error here. The version check refuses the pointer before it is handed to the
  // thread, so the calls can be read without waiting.
  EXPECT_TRUE(p.PrefetchBlock(std::make_shared<FileBlock>(), bad, kmd_, 0));
  EXPECT_TRUE(retriever_.calls.Calls().empty());
}

// Through a real queue: a synced folder's prefetches recurse, and a prefetch
// still queued after its minute ends without a fetch.
class PrefetchThroughQueueTest : public ::testing::Test {
 protected:
  PrefetchThroughQueueTest() { config_.getter = getter_; }
  BlockPointer Served(std::shared_ptr<const Block> block) {
    BlockPointer p = TestPtr();
    getter_->Serve(p, std::move(block));
    return p;
  }

  testing::TestBlockConfig config_;
  std::shared_ptr<testing::GatedGetter> getter_ = std::make_shared<testing::GatedGetter>();
  std::shared_ptr<testing::FakeKeyMetadata> kmd_ = std::make_shared<testing::FakeKeyMetadata>();
  base::FakeClock clock_;
};

// The leaf is two levels below what was read: only the prefetches of the
// blocks above it can start its fetch. Held there, it is joined by a read,
// which the queue answers once the leaf is cached.
TEST_F(PrefetchThroughQueueTest, SyncedFoldersRecurse) {
  ASSERT_TRUE(config_.SetTlfSyncState(kmd_->TlfID(), true).ok());
  blockRetrievalQueue queue(2, 1, config_, clock_);
  queue.Start();
  // Built from the bottom up, since each indirect block needs its child's pointer.
  BlockPointer leaf = Served(DirectFile(2));
  BlockPointer mid = Served(testing::IndirectFile({leaf}));
  BlockPointer top = Served(testing::IndirectFile({mid}));
  base::Event release;
  // Armed before the first request, so the leaf's fetch cannot finish before the read below joins
  // it.
  base::Event leafFetched = getter_->HoldFetchesOf(leaf, release);
  FileBlock target;
  base::ErrorHandOff ch = queue.Request(base::Context::Background(), kOnDemandPriority, kmd_, top, &target,
                                        BlockCacheLifetime::Transient);
  ASSERT_TRUE(ch.Ready().WaitFor(kPrefetchWait));
  ASSERT_TRUE(leafFetched.WaitFor(kPrefetchWait)) << "the leaf was never prefetched";

  FileBlock leafTarget;
  base::ErrorHandOff read = queue.Request(base::Context::Background(), kOnDemandPriority, kmd_, leaf, &leafTarget,
                                          BlockCacheLifetime::Transient);
  release.Set();
  ASSERT_TRUE(read.Ready().WaitFor(kPrefetchWait));
  EXPECT_TRUE(config_.cache->Get(leaf).ok());
  EXPECT_EQ(getter_->FetchesOf(leaf), 1u) << "the read joined the prefetch";
}

TEST_F(PrefetchThroughQueueTest, AQueuedPrefetchTimesOutAfterAMinute) {
  blockRetrievalQueue queue(1, 1, config_, clock_);
  queue.Start();
  getter_->Hold();
  FileBlock busyTarget;
  BlockPointer busy = Served(DirectFile(1));
  // Goes in at a prefetch priority to occupy the prefetch worker, and with a context that has no
  // time limit, so advancing the clock does not end it.
  base::ErrorHandOff busyCh =
      queue.Request(base::Context::Background(), -1, kmd_, busy, &busyTarget, BlockCacheLifetime::Transient);
  ASSERT_TRUE(getter_->started.WaitFor(kPrefetchWait));  // The prefetch worker is held.

  BlockPointer late = Served(DirectFile(1));
  ASSERT_TRUE(queue.Prefetcher().PrefetchBlock(std::make_shared<FileBlock>(), late, kmd_, -5).ok());
  // PrefetchBlock() returns once the thread has taken the request, which may be before its time
  // limit is set up. Advancing the clock earlier could leave that limit a full minute ahead.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(blockPrefetcher::kPrefetchTimeout);
  // Opened only after the minute has passed, so the worker comes to `late` when its context has
  // already ended.
  getter_->gate.Set();
  ASSERT_TRUE(busyCh.Ready().WaitFor(kPrefetchWait));
  queue.Shutdown();
  EXPECT_EQ(getter_->FetchesOf(late), 0u);
}

}  // namespace
}  // namespace libtarn
