/*
 * Exercises the dirty block cache through its public calls and its counters, with one started
 * cache per test on a fake clock. Bytes enter as waiting through a granted request or
 * UpdateUnsyncedBytes, become syncing through UpdateSyncingBytes, and leave through
 * BlockSyncFinished; blocks are put and deleted apart from those counts. The tests check when a
 * request is granted, delayed or refused, how the sync buffer capacity grows and shrinks, which
 * pointers name the same block, and when the cache may close. Real threads take part, so grants
 * that may come late are awaited with a real timeout, while delays and resets follow the fake
 * clock.
 */
#include "libtarn/blocks/dirty_block_cache_standard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/errors/errors.h"
#include "logger/single_context.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/id.h"
#include "tarnblock/ref_nonce.h"

namespace libtarn {
namespace {

using base::kSecond;
using testing::DirectFile;
using testing::TestPtr;
using testing::TestTlf;

// The maximum is four times the minimum, so a capacity of 2 * kMin is both above the floor and
// below the ceiling, and a test can tell growth from clamping.
constexpr int64_t kMin = 1000, kMax = 4000;

// Member order matters: clock_ is built before cache_ and destroyed after it, as the cache keeps a
// reference to it. Start runs in the constructor body, once both members exist and before any test
// body can ask for permission. The capacity starts at kMin, so 1000 waiting bytes fill the buffer.
class DirtyBlockCacheTest : public ::testing::Test {
 protected:
  DirtyBlockCacheTest() { cache_.Start(); }

  base::FakeClock clock_;
  DirtyBlockCacheStandard cache_{clock_, logger::NewNull(), kMin, kMax, kMin};
  tlf::ID tlf_ = TestTlf();
};

TEST_F(DirtyBlockCacheTest, ZeroBytesAreGrantedAtOnce) {
  DirtyPermChan c = *cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 0);
  EXPECT_TRUE(c.IsSet());
  // An empty request adds nothing to the count, so the caller has no bytes to give back later.
  EXPECT_EQ(cache_.counters().waitBufBytes, 0);
}

TEST_F(DirtyBlockCacheTest, RoomIsGrantedAtOnceAndAFullBufferWaitsForRoom) {
  DirtyPermChan room = *cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, kMin / 2);
  EXPECT_TRUE(room.IsSet());  // granted before the call returned
  EXPECT_EQ(cache_.counters().waitBufBytes, kMin / 2);

  // Waiting bytes are now 500 + 2000 = 2500 against a capacity of 1000.
  cache_.UpdateUnsyncedBytes(tlf_, 2 * kMin, false);  // past the capacity: backpressure
  DirtyPermChan full = *cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 10);
  // And one behind it waits its turn, though it asks for little.
  DirtyPermChan behind = *cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 1);
  // Nothing advances the fake clock here, so a delay cannot run out during this real wait. The
  // later grant must therefore come from the bytes going down, not from time passing.
  EXPECT_FALSE(full.Ready().WaitFor(base::kMillisecond * 50));
  EXPECT_FALSE(behind.IsSet());
  // Takes back both the 500 granted and the 2000 added, which leaves 0 waiting. The two held-up
  // requests then fit, and their 10 + 1 bytes make the 11 checked below.
  cache_.UpdateUnsyncedBytes(tlf_, -(2 * kMin + kMin / 2), false);
  ASSERT_TRUE(full.Ready().WaitFor(kSecond * 30));
  ASSERT_TRUE(behind.Ready().WaitFor(kSecond * 30));
  EXPECT_EQ(cache_.counters().waitBufBytes, 11);
  cache_.UpdateUnsyncedBytes(tlf_, -11, false);
}

TEST_F(DirtyBlockCacheTest, BackpressureDelayTable) {
  const base::Time now = clock_.Now();
  struct Case {
    int64_t waitBuf;
    base::Duration waited, timeout, want;
  };
  // The expected delays follow from share * (timeout - 1 s) - waited, where share is (waitBuf -
  // capacity) / capacity, at most 1, and the capacity is 1000. Second row: share 1, so 29 s less
  // the 2 s already waited gives 27 s. Fourth row: 500 / 1000 is 0.5, and half of 10 s is 5 s.
  const Case cases[] = {
      {kMin, base::Duration(0), kSecond * 30, base::Duration(0)},       // At capacity: fraction 0.
      {2 * kMin, kSecond * 2, kSecond * 30, kSecond * 27},              // Full delay less the wait.
      {3 * kMin, base::Duration(0), kSecond * 30, kSecond * 29},        // Capped at the full delay.
      {kMin + kMin / 2, base::Duration(0), kSecond * 11, kSecond * 5},  // Half the budget.
      {3 * kMin, base::Duration(0), kSecond, base::Duration(0)},        // A timeout of 1 s: none.
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.waitBuf);
    // UpdateUnsyncedBytes takes a change, not a total, so the current count is subtracted first.
    // Going from 3000 to the fourth row's 1500 passes -1500.
    cache_.UpdateUnsyncedBytes(tlf_, k.waitBuf - cache_.counters().waitBufBytes, false);
    const base::Time start = now - k.waited;
    EXPECT_EQ(cache_.calcBackpressure(start, start + k.timeout), k.want);
  }
  cache_.UpdateUnsyncedBytes(tlf_, -cache_.counters().waitBufBytes, false);
}

TEST_F(DirtyBlockCacheTest, RequestTimeouts) {
  const base::Time now = clock_.Now();
  EXPECT_EQ(DirtyBlockCacheStandard::requestDeadline(base::Context::Background(), now) - now, kSecond * 30);
  // The earlier of the two limits wins: 10 s beats the default 30 s, while 60 s below does not.
  // The deadlines are set on the fake clock, so both sides of the comparison use the same time.
  auto [c10, cancel10] = base::Context::Background().WithDeadline(now + kSecond * 10, clock_);
  EXPECT_EQ(DirtyBlockCacheStandard::requestDeadline(c10, now) - now, kSecond * 10);
  auto [c60, cancel60] = base::Context::Background().WithDeadline(now + kSecond * 60, clock_);
  EXPECT_EQ(DirtyBlockCacheStandard::requestDeadline(c60, now) - now, kSecond * 30);
  cancel10();
  cancel60();
}

TEST_F(DirtyBlockCacheTest, GrantsInArrivalOrder) {
  std::mutex mu;
  std::condition_variable recorded;
  std::vector<int> order;
  std::vector<DirtyPermChan> chans;
  for (int i = 0; i < 5; ++i) {
    chans.push_back(*cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 10));
    // The index is captured by value because the loop variable is gone when a late callback runs.
    // The rest is captured by reference, so the test must not return before all five callbacks
    // have recorded themselves; the wait below also ensures that.
    chans.back().Ready().OnSet([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
      recorded.notify_all();
    });
  }
  {
    // A grant's callbacks run after its waiters wake, so wait for the record itself.
    std::unique_lock lock(mu);
    ASSERT_TRUE(recorded.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  }
  EXPECT_EQ(cache_.counters().waitBufBytes, 50);
  EXPECT_TRUE(cache_.IsAnyDirty(tlf_));
  // IsAnyDirty turns false only if no count is left over, so this call must take the 50 out of the
  // waiting bytes as it makes them syncing, and BlockSyncFinished must then remove them.
  cache_.UpdateSyncingBytes(tlf_, 50);
  cache_.BlockSyncFinished(tlf_, 50);
  EXPECT_FALSE(cache_.IsAnyDirty(tlf_));
}

TEST_F(DirtyBlockCacheTest, SyncsGrowTheCapacityAndTheResetShrinksIt) {
  // 500 bytes is less than the capacity of 1000, so this sync gives no reason to grow.
  cache_.SyncFinished(tlf_, kMin / 2);  // Re-arms the reset, no growth.
  EXPECT_EQ(cache_.counters().syncBufferCap, kMin);
  EXPECT_EQ(clock_.ArmedTimers(), 1);
  cache_.SyncFinished(tlf_, kMin);  // Doubles.
  EXPECT_EQ(cache_.counters().syncBufferCap, 2 * kMin);
  cache_.SyncFinished(tlf_, 3 * kMin);  // Capped at the maximum.
  EXPECT_EQ(cache_.counters().syncBufferCap, kMax);
  // Still one timer after three syncs: each sync replaces the pending reset instead of adding
  // another. The count covers the whole clock, and it holds because no request is waiting for a
  // wake-up here.
  EXPECT_EQ(clock_.ArmedTimers(), 1);
  clock_.Advance(DirtyBlockCacheStandard::kResetBufferCapTime);
  EXPECT_EQ(cache_.counters().syncBufferCap, kMin);
}

TEST_F(DirtyBlockCacheTest, AShrinkNeverGoesBelowTheMinimum) {
  cache_.SyncFinished(tlf_, kMin);
  ASSERT_EQ(cache_.counters().syncBufferCap, 2 * kMin);
  // The elapsed share is 40 / 30, about 1.33. A decrease in proportion to it would take off more
  // than there is to give, so the result has to stop at kMin.
  const base::Time start = clock_.Now() - kSecond * 40;  // Past the whole timeout: f > 1.
  auto d = cache_.maybeDecreaseBuffer(start, start + kSecond * 30, 0);
  EXPECT_TRUE(d.decreased);
  EXPECT_EQ(cache_.counters().syncBufferCap, kMin);
  // Early on, nothing shrinks and the next check is a sixth of the timeout away.
  const base::Time now = clock_.Now();
  d = cache_.maybeDecreaseBuffer(now, now + kSecond * 30, 0);
  EXPECT_FALSE(d.decreased);
  EXPECT_EQ(d.next, kSecond * 5);
}

TEST_F(DirtyBlockCacheTest, CountersAndBlocks) {
  cache_.BlockSyncFinished(tlf_, 0);
  EXPECT_FALSE(cache_.IsAnyDirty(tlf_));
  // With wasSyncing true the bytes count as syncing at once, which is why BlockSyncFinished alone
  // clears them, with no UpdateSyncingBytes in between.
  cache_.UpdateUnsyncedBytes(tlf_, 5, true);
  EXPECT_TRUE(cache_.IsAnyDirty(tlf_));
  cache_.BlockSyncFinished(tlf_, 5);
  EXPECT_FALSE(cache_.IsAnyDirty(tlf_));

  BlockPointer p = TestPtr();
  EXPECT_TRUE(isType<NoSuchBlockError>(cache_.Get(tlf_, p, "master").error()));
  ASSERT_TRUE(cache_.Put(tlf_, p, "master", std::make_shared<FileBlock>()).ok());
  EXPECT_TRUE(cache_.IsDirty(tlf_, p, "master"));
  EXPECT_FALSE(cache_.IsDirty(tlf_, p, "other"));
  // All byte counts are 0 here, so the block by itself makes the cache dirty.
  EXPECT_TRUE(cache_.IsAnyDirty(tlf_));
  ASSERT_TRUE(cache_.Delete(tlf_, p, "master").ok());
  EXPECT_FALSE(cache_.IsAnyDirty(tlf_));
}

// A dirty block is its ID and reference nonce on one branch: the pointer's
// other fields name the same block.
TEST_F(DirtyBlockCacheTest, ABlockIsItsIDAndNonceOnItsBranch) {
  const BlockPointer put = TestPtr(false);
  auto block = std::make_shared<FileBlock>();
  ASSERT_TRUE(cache_.Put(tlf_, put, "master", block).ok());
  struct Probe {
    const char* what;
    BlockPointer ptr;
    BranchName branch;
    bool found;
  };
  BlockPointer otherNonce = put, otherID = put, otherKeyGen = put, otherVersion = put, otherType = put,
               otherCreator = put;
  otherNonce.Context.RefNonce = *tarnblock::MakeRefNonce();
  BlockPointer firstRef = put;
  // A default nonce must miss, so the pointer that was put has to carry a different one; otherwise
  // this probe would equal it.
  firstRef.Context.RefNonce = tarnblock::RefNonce();
  otherID.ID = *tarnblock::MakeTemporaryID();
  otherKeyGen.KeyGen = put.KeyGen + 1;
  otherVersion.DataVer = put.DataVer + 1;
  otherType.DirectType = BlockDirectType::Direct;
  otherCreator.Context.Creator = oxbeam1::UserOrTeamID("0123456789abcdef0123456789abcd19");
  const Probe probes[] = {
      {"the same pointer", put, "master", true},
      {"another branch", put, "other", false},
      {"another nonce", otherNonce, "master", false},
      {"the first reference", firstRef, "master", false},
      {"another ID", otherID, "master", false},
      {"another key generation", otherKeyGen, "master", true},
      {"another data version", otherVersion, "master", true},
      {"another direct type", otherType, "master", true},
      {"another creator", otherCreator, "master", true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(cache_.IsDirty(tlf_, p.ptr, p.branch), p.found);
    base::Result<std::shared_ptr<Block>> got = cache_.Get(tlf_, p.ptr, p.branch);
    // Compares the shared pointers, not the contents: a hit must return the very object that was
    // put.
    EXPECT_EQ(got.ok() && *got == block, p.found);
    EXPECT_TRUE(got.ok() || isType<NoSuchBlockError>(got.error())) << got.error().Message();
    EXPECT_EQ(cache_.Find(tlf_, p.ptr, p.branch), p.found ? block : nullptr);
  }
  // Deleting through another nonce leaves the block; through its own, it goes.
  ASSERT_TRUE(cache_.Delete(tlf_, otherNonce, "master").ok());
  // The Delete above reported success though its key matched nothing, so a successful Delete does
  // not prove that a block was removed.
  EXPECT_TRUE(cache_.IsDirty(tlf_, put, "master"));
  ASSERT_TRUE(cache_.Delete(tlf_, otherKeyGen, "master").ok());
  EXPECT_FALSE(cache_.IsDirty(tlf_, put, "master"));
  EXPECT_EQ(cache_.Find(tlf_, put, "master"), nullptr);
}

// A cache closes only when nothing is dirty; closed, it lets no write in.
TEST_F(DirtyBlockCacheTest, OnlyACleanCacheCloses) {
  const BlockPointer p = TestPtr();
  struct Case {
    const char* what;
    // Each pair makes the cache dirty in one way and then undoes exactly that. The cases share one
    // cache, so an incomplete clean would make the next case pass for the wrong reason and the
    // final close fail.
    std::function<void()> dirty, clean;
  };
  const Case cases[] = {
      {"a dirty block", [&] { ASSERT_FALSE(cache_.Put(tlf_, p, "master", std::make_shared<FileBlock>())); },
       [&] { ASSERT_FALSE(cache_.Delete(tlf_, p, "master")); }},
      {"granted bytes", [&] { ASSERT_TRUE(cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 5).ok()); },
       [&] { cache_.UpdateUnsyncedBytes(tlf_, -5, false); }},
      {"syncing bytes", [&] { cache_.UpdateUnsyncedBytes(tlf_, 5, true); }, [&] { cache_.BlockSyncFinished(tlf_, 5); }},
      // As between a sync's last put and its end, when the counts are back to 0.
      {"a file's open record", [&] { cache_.OpenDirtyFile(); }, [&] { cache_.CloseDirtyFile(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.dirty();
    EXPECT_FALSE(cache_.CloseIfClean());
    // A refused close must leave the cache usable. Asking for 0 bytes shows that without adding to
    // the counts that clean is about to clear.
    EXPECT_TRUE(cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 0).ok()) << "still open";
    c.clean();
  }
  ASSERT_TRUE(cache_.CloseIfClean());
  EXPECT_TRUE(isType<ShutdownHappenedError>(cache_.Put(tlf_, p, "master", std::make_shared<FileBlock>())));
  EXPECT_FALSE(cache_.IsAnyDirty(tlf_));
  EXPECT_TRUE(isType<ShutdownHappenedError>(
      cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 1).error()));
  EXPECT_FALSE(cache_.Shutdown()) << "nothing was left dirty";
}

TEST_F(DirtyBlockCacheTest, ShutdownReleasesWaitersAndCountsQueuedBytes) {
  // 8000 bytes is twice the largest capacity, so even a fully grown buffer would have no room for
  // the two requests below.
  cache_.UpdateUnsyncedBytes(tlf_, 2 * kMax, false);  // Admission refuses from here on.
  DirtyPermChan held = *cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 7);
  DirtyPermChan queued = *cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 11);
  base::Error err = cache_.Shutdown();
  // The queued request's bytes count; the one the task held, if it had
  // taken it yet, does not.
  auto text = [](int64_t waitBuf) {
    return base::Format("Unexpected dirty bytes leftover on shutdown: syncBuf=0, waitBuf=%d, ignore=0", waitBuf);
  };
  // The total is 8011 if the permission thread had already taken the first request, and 8018 if
  // both were still queued. Which one occurs depends on thread timing, so both are accepted.
  EXPECT_TRUE(err.Message() == text(2 * kMax + 11) || err.Message() == text(2 * kMax + 18)) << err.Message();
  EXPECT_TRUE(isType<ShutdownHappenedError>(held.Wait(base::Context::Background())));
  EXPECT_TRUE(isType<ShutdownHappenedError>(queued.Wait(base::Context::Background())));
  EXPECT_TRUE(isType<ShutdownHappenedError>(
      cache_.RequestPermissionToDirty(base::Context::Background(), tlf_, 1).error()));
}

// Readers look blocks up while writers put and delete them and the cache is
// asked whether anything is dirty: a lookup gives the block put under its
// pointer or none, and a block nobody deleted is still there at the end.
TEST_F(DirtyBlockCacheTest, LookupsRaceNoPutOrDelete) {
  constexpr int kPtrs = 16, kRounds = 2000;
  std::vector<BlockPointer> ptrs;
  std::vector<std::shared_ptr<Block>> blocks;
  for (int i = 0; i < kPtrs; ++i) {
    ptrs.push_back(TestPtr());
    blocks.push_back(DirectFile(1, static_cast<uint8_t>(i)));
  }
  std::atomic<int> faults = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Thread t starts at pointer t * 5 modulo 16, that is 0, 5, 10, 15, 4 and 9, so the
        // threads walk all the pointers from different places and overlap in changing ways.
        const size_t k = static_cast<size_t>((i + t * 5) % kPtrs);
        if (t == 0) {
          // The same block goes back under the same pointer each time, so a reader can check what
          // it finds against blocks[k] however the threads interleave.
          if (!cache_.Put(tlf_, ptrs[k], "master", blocks[k]).ok()) ++faults;
        } else if (t == 1 && k % 2 == 1) {
          (void)cache_.Delete(tlf_, ptrs[k], "master");
        } else if (base::Result<std::shared_ptr<Block>> got = cache_.Get(tlf_, ptrs[k], "master");
                   got.ok() && *got != blocks[k]) {
          ++faults;
        } else {
          (void)cache_.IsDirty(tlf_, ptrs[k], "master");
          (void)cache_.IsAnyDirty(tlf_);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults, 0);
  // Only odd pointers are ever deleted, by thread 1, so the even ones must remain. An odd one may
  // be present or not, depending on whether its last put or last delete came later, and is left
  // unchecked.
  for (size_t k = 0; k < kPtrs; k += 2) EXPECT_TRUE(cache_.IsDirty(tlf_, ptrs[k], "master")) << k;
  for (const BlockPointer& p : ptrs) ASSERT_TRUE(cache_.Delete(tlf_, p, "master").ok());
}

}  // namespace
}  // namespace libtarn
