/*
 * Exercises the wrapped cache in two ways. The first two tests run real standard caches in a
 * temporary folder, opened through an injected opener that counts openings and can fail once. The
 * last one uses fakes whose replies are set by method name, to check which cache is asked and
 * which errors stop a call. A base::Error converts to true when it holds a failure, so
 * ASSERT_FALSE around a call means that it succeeded.
 */
#include "libtarn/diskcache/disk_block_cache_wrapped.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ioutil/testing/temp_dir.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/diskcache/disk_block_cache_standard.h"
#include "libtarn/diskcache/testing/disk_cache_fixture.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

using testing::CacheBlockID;
using testing::CacheContents;
using testing::CacheCtx;
using testing::CacheFolder;

class DiskBlockCacheWrappedTest : public ioutil::testing::TempDirTest {
 protected:
  // Standard caches, counting the openings.
  std::shared_ptr<diskBlockCacheWrapped> Open() {
    // The wrapped cache keeps this opener and with it the fixture pointer, so it must not open a
    // cache after the fixture is gone.
    diskBlockCacheOpener counting = [this](std::shared_ptr<const diskBlockCacheConfig> config,
                                           diskLimitTrackerType type,
                                           const std::string& dir) -> base::Result<std::shared_ptr<DiskBlockCache>> {
      // Counted before the failure check, so failed attempts are included.
      ++opened_[type];
      // exchange clears the flag as it reads it, so one setting fails exactly one opening.
      if (failNextOpen_.exchange(false)) return base::NewError("no room for a cache");
      TARN_ASSIGN_OR_RETURN(std::shared_ptr<DiskBlockCacheStandard> cache,
                            newDiskBlockCacheStandard(std::move(config), type, dir));
      // Waits for the initial block count, so that the sizes and statuses the tests compare are
      // settled.
      cache->WaitUntilStarted();
      return std::shared_ptr<DiskBlockCache>(cache);
    };
    auto wrapped = newDiskBlockCacheWrapped(config_, Path("root"), counting);
    EXPECT_TRUE(wrapped.ok()) << wrapped.error().Message();
    return wrapped.ok() ? *wrapped : nullptr;
  }

  std::shared_ptr<testing::TestDiskCacheConfig> config_ = std::make_shared<testing::TestDiskCacheConfig>();
  std::atomic<int> opened_[4] = {0, 0, 0, 0};
  std::atomic<bool> failNextOpen_{false};
};

TEST_F(DiskBlockCacheWrappedTest, BlocksFollowTheirFolderToTheSyncCache) {
  auto cache = Open();
  ASSERT_TRUE(cache);
  const tlf::ID f = CacheFolder('a');
  ASSERT_FALSE(cache->Put(CacheCtx(), f, CacheBlockID(1), CacheContents(1), {}));
  auto status = cache->Status(CacheCtx());
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status.begin()->first, "WorkingSetBlockCache");

  // Synced before the synced-folder cache exists: the working set refuses.
  config_->SetSynced(f, true);
  EXPECT_EQ(cache->Put(CacheCtx(), f, CacheBlockID(2), CacheContents(2), {}).Message(),
            "Attempted to add a block of a synced TLF to the working set disk cache.");

  ASSERT_FALSE(cache->enableSyncCache());
  // The second call must find the cache open and leave the count below at 1.
  ASSERT_FALSE(cache->enableSyncCache());
  EXPECT_EQ(opened_[trackerTypeSyncCache], 1) << "one synced-folder cache";
  status = cache->Status(CacheCtx());
  EXPECT_EQ(status.size(), 2u);
  EXPECT_TRUE(status.contains("SyncBlockCache"));

  // The old block is still read from the working set...
  base::Result<DiskCachedBlock> got = cache->Get(CacheCtx(), f, CacheBlockID(1));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->buf, CacheContents(1));
  // The sync cache is still empty here, so the total is the working set's size alone: one entry.
  const int64_t workingSetSize = cache->Size();
  // ...until a put for the synced folder moves it.
  ASSERT_FALSE(cache->Put(CacheCtx(), f, CacheBlockID(1), CacheContents(1), {}));
  // The working set's copy is deleted on another thread; without this wait the counts below could
  // still show the block in both caches.
  ASSERT_TRUE(cache->WaitForBackgroundDeletes(base::kSecond * 30));
  EXPECT_EQ(status.size(), 2u);
  status = cache->Status(CacheCtx());
  EXPECT_EQ(status["WorkingSetBlockCache"].NumBlocks, 0u);
  EXPECT_EQ(status["SyncBlockCache"].NumBlocks, 1u);
  EXPECT_EQ(cache->Size(), workingSetSize) << "the same entry, now in the other cache";
  EXPECT_TRUE(cache->Get(CacheCtx(), f, CacheBlockID(1)).ok());
  // Block 1 now lives in the sync cache alone, so this lookup and the update below are answered
  // there without reaching the working set.
  EXPECT_TRUE(cache->GetMetadata(CacheCtx(), CacheBlockID(1)).ok());
  EXPECT_FALSE(cache->UpdateMetadata(CacheCtx(), CacheBlockID(1), true, false));
  EXPECT_TRUE(base::isType<NoSuchBlockError>(cache->UpdateMetadata(CacheCtx(), CacheBlockID(9), true, false)));
  // Block 9 was never stored: the sync cache reports not found, and the same error from the
  // working set is what the caller gets.
  EXPECT_EQ(cache->GetMetadata(CacheCtx(), CacheBlockID(9)).error(), DiskCacheMetadataNotFound());
  // The working set removes 0 and the sync cache removes block 1, so the sum is 0 + 1 = 1; absent
  // blocks are no error.
  EXPECT_EQ(cache->Delete(CacheCtx(), {CacheBlockID(1), CacheBlockID(9)})->numRemoved, 1);
  cache->Shutdown(CacheCtx());
}

TEST_F(DiskBlockCacheWrappedTest, FailedSyncCacheOpeningIsTriedAgain) {
  auto cache = Open();
  ASSERT_TRUE(cache);
  // Set after Open(), whose own opening of the working set would otherwise use up the failure.
  failNextOpen_ = true;
  EXPECT_EQ(cache->enableSyncCache().Message(), "no room for a cache");
  // The failed opening left the sync cache unset, so just the working set reports.
  EXPECT_EQ(cache->Status(CacheCtx()).size(), 1u);
  ASSERT_FALSE(cache->enableSyncCache());
  EXPECT_EQ(cache->Status(CacheCtx()).size(), 2u);
  // One failed opening plus one that succeeded.
  EXPECT_EQ(opened_[trackerTypeSyncCache], 2);
  cache->Shutdown(CacheCtx());
}

TEST_F(DiskBlockCacheWrappedTest, WorkingSetErrorsEndTheCallsThatNameNoFolder) {
  auto workingSet = std::make_shared<testing::FakeDiskBlockCache>();
  auto sync = std::make_shared<testing::FakeDiskBlockCache>();
  diskBlockCacheOpener fakes = [&](std::shared_ptr<const diskBlockCacheConfig>, diskLimitTrackerType type,
                                   const std::string&) -> base::Result<std::shared_ptr<DiskBlockCache>> {
    if (type == trackerTypeSyncCache) return std::shared_ptr<DiskBlockCache>(sync);
    return std::shared_ptr<DiskBlockCache>(workingSet);
  };
  auto cache = *newDiskBlockCacheWrapped(config_, Path("root"), fakes);
  // With no sync cache open, the zero count of its Delete calls below would prove nothing.
  ASSERT_FALSE(cache->enableSyncCache());
  workingSet->calls.FailWith("Delete", base::NewError("disk gone"));
  EXPECT_EQ(cache->Delete(CacheCtx(), {CacheBlockID(1)}).error().Message(), "disk gone");
  EXPECT_EQ(sync->calls.Count("Delete"), 0u);

  // Reads of a synced folder try its cache first and fall back only on a
  // missing block.
  const tlf::ID f = CacheFolder('b');
  config_->SetSynced(f, true);
  // The sync cache lacks the block, so the contents that come back can only be the working set's
  // reply.
  sync->calls.FailWith("Get", NoSuchBlockError(CacheBlockID(1)));
  workingSet->calls.Reply("Get", DiskCachedBlock{CacheContents(1), {}, false});
  base::Result<DiskCachedBlock> got = cache->Get(CacheCtx(), f, CacheBlockID(1));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->buf, CacheContents(1));
  // A closed cache is not a missing block, so this error must reach the caller although the
  // working set could answer.
  sync->calls.FailWith("Get", DiskCacheClosedError("Get"));
  EXPECT_TRUE(base::isType<DiskCacheClosedError>(cache->Get(CacheCtx(), f, CacheBlockID(1)).error()));
  // The single call is the fallback of the first Get; the second Get did not add one.
  EXPECT_EQ(workingSet->calls.Count("Get"), 1u);
}

}  // namespace
}  // namespace libtarn
