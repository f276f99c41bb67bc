/*
 * Tests the disk block cache on real stores in a temporary folder, with a fixture that supplies
 * the clock, the limiter and the log sink. The tests steer the limiter by granting or refusing
 * reservations, then compare its totals with the cache's own size and meters. They cover the
 * version file, restarts, repeated puts, folder kinds, eviction, deletion and a start-up that
 * fails. Time moves only when a test advances the clock, which makes the order of eviction
 * predictable.
 */
#include "libtarn/diskcache/disk_block_cache_standard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ioutil/testing/temp_dir.h"
#include "libtarn/diskcache/disk_block_cache_entry.h"
#include "libtarn/diskcache/disk_block_cache_version.h"
#include "libtarn/diskcache/testing/disk_cache_fixture.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

const base::Context& Ctx() { return testing::CacheCtx(); }
tlf::ID Folder(char first) { return testing::CacheFolder(first); }
tarnblock::ID BlockID(int n) { return testing::CacheBlockID(n); }
base::Bytes Contents(int n) { return testing::CacheContents(n); }

// Only the first byte varies, so halves are distinct for n from 0 to 255.
tarncrypto::BlockCryptKeyServerHalf Half(int n) {
  tarncrypto::Byte32 b{};
  b[0] = static_cast<uint8_t>(n);
  return tarncrypto::MakeBlockCryptKeyServerHalf(b);
}

class DiskBlockCacheTest : public ioutil::testing::TempDirTest {
 protected:
  // Uses the same folder on each call, so a second Open in one test finds what the first cache
  // stored. It returns after the counting has ended, so counts can be checked at once.
  std::shared_ptr<DiskBlockCacheStandard> Open(diskLimitTrackerType type = trackerTypeWorkingSetCache) {
    auto opened = newDiskBlockCacheStandard(config_, type, Path("cache"));
    // ASSERT macros work only in functions returning void, so a failure is recorded here and the
    // null pointer is left for the caller to assert on.
    EXPECT_TRUE(opened.ok()) << opened.error().Message();
    if (!opened.ok()) return nullptr;
    (*opened)->WaitUntilStarted();
    return *opened;
  }
  // Puts blocks first..last, one second apart on the clock.
  void PutBlocks(DiskBlockCache& cache, const tlf::ID& folder, int first, int last) {
    for (int n = first; n <= last; ++n) {
      // Advancing before each put gives the blocks distinct use times, rising with n; eviction
      // order depends on that.
      config_->clock->Advance(base::kSecond);
      ASSERT_FALSE(cache.Put(Ctx(), folder, BlockID(n), Contents(n), Half(n))) << n;
    }
  }
  // A cache reports a single entry under its own name, so the first one is the whole status.
  static DiskBlockCacheStatus StatusOf(DiskBlockCache& cache) { return cache.Status(Ctx()).begin()->second; }

  // Shared by the caches a test opens, so the limiter's totals carry over from one cache to the
  // next.
  std::shared_ptr<testing::TestDiskCacheConfig> config_ = std::make_shared<testing::TestDiskCacheConfig>();
};

// Runs the version check over an absent file, unreadable contents, and numbers below and above the
// current one; each must end with version 1 returned and written.
TEST_F(DiskBlockCacheTest, VersionFileAlwaysEndsAtOne) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt}, {"empty", ""}, {"abc", "abc"}, {"old", "0"}, {"newer", "2"}, {"huge", "99999999999"},
  };
  auto log = std::make_shared<logger::TestLogger>(config_->sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path(c.name);
    // In the missing case the folder is not created either, so the function has to make both.
    if (c.text) {
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/version") << *c.text;
    }
    base::Result<uint64_t> version = getDiskBlockCacheVersion(*log, dir);
    ASSERT_TRUE(version.ok()) << version.error().Message();
    EXPECT_EQ(*version, 1u);
    std::ifstream in(dir + "/version");
    // The whole file is compared, so a trailing newline would fail too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");
    // Modes are checked only where the function created the file and folder itself; in the other
    // cases the test created them, with modes set by its own umask.
    if (!c.text) {
      struct stat st {};
      ASSERT_EQ(::stat((dir + "/version").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  // A current file is left as it is.
  const std::string dir = Path("current");
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/version") << "1";
  // Differs from the 0600 a newly created file gets, so the mode shows whether the file was left
  // alone.
  ASSERT_EQ(::chmod((dir + "/version").c_str(), 0644), 0);
  ASSERT_TRUE(getDiskBlockCacheVersion(*log, dir).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/version").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "rewritten";
  EXPECT_TRUE(config_->sink->Contains("Loaded the disk block cache version file successfully. Version: 1"));
}

TEST_F(DiskBlockCacheTest, PutGetAndCountsSurviveARestart) {
  const tlf::ID a = Folder('a'), b = Folder('b');
  {
    // The scope destroys the first cache before the folder is opened again; LevelDB lets a
    // database be open only once at a time.
    auto cache = Open();
    ASSERT_TRUE(cache);
    PutBlocks(*cache, a, 1, 3);
    PutBlocks(*cache, b, 4, 4);
    base::Result<DiskCachedBlock> got = cache->Get(Ctx(), a, BlockID(2));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->buf, Contents(2));
    EXPECT_EQ(got->serverHalf, Half(2));
    EXPECT_FALSE(got->hasPrefetched);

    // Block 9 was never put, so this read gives the one miss counted below, next to the one hit
    // above.
    base::Result<DiskCachedBlock> missing = cache->Get(Ctx(), a, BlockID(9));
    EXPECT_TRUE(base::isType<NoSuchBlockError>(missing.error())) << missing.error().Message();
    const DiskBlockCacheStatus s = StatusOf(*cache);
    EXPECT_EQ(s.NumBlocks, 4u);
    EXPECT_EQ(s.Hits.Count, 1);
    EXPECT_EQ(s.Misses.Count, 1);
    EXPECT_EQ(s.Puts.Count, 4);
    EXPECT_EQ(s.CurrByteLimit, uint64_t{1} << 30);
    EXPECT_EQ(static_cast<int64_t>(s.BlockBytes), cache->Size());
    // Each put commits its encoded size, so the limiter's total has to match the cache's.
    EXPECT_EQ(config_->limiter->committed, cache->Size());
    EXPECT_EQ(config_->limiter->enabledBytes, 0) << "an empty cache starts with nothing";
    cache->Shutdown(Ctx());
    // The blocks are still on disk; a closed cache just answers 0.
    EXPECT_EQ(cache->Size(), 0);
    // The second call only logs a warning and must not take the bytes back from the limiter again.
    cache->Shutdown(Ctx());
    EXPECT_TRUE(config_->sink->Contains("Shutdown called more than once"));
    EXPECT_TRUE(base::isType<DiskCacheClosedError>(cache->Get(Ctx(), a, BlockID(1)).error()));
  }
  // The balance started at 0 and Shutdown subtracted the stored bytes. If those were 400, it is
  // -400 here and returns to 0 on reopening, so the difference of 400 equals the reopened cache's
  // size.
  const int64_t disabled = config_->limiter->enabledBytes;
  EXPECT_LT(disabled, 0) << "shutdown gives the stored bytes back";
  auto reopened = Open();
  ASSERT_TRUE(reopened);
  // Nothing was put since reopening, so this count comes from the start-up scan alone.
  EXPECT_EQ(StatusOf(*reopened).NumBlocks, 4u);
  EXPECT_EQ(config_->limiter->enabledBytes - disabled, reopened->Size()) << "the stored bytes are told to the limiter";
  base::Result<DiskCachedBlock> got = reopened->Get(Ctx(), b, BlockID(4));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->buf, Contents(4));
  reopened->Shutdown(Ctx());
}

// Puts the same block twice with its flags set in between: size and block count must not move,
// while the metadata record is written afresh.
TEST_F(DiskBlockCacheTest, SecondPutCountsNothingAndClearsThePrefetchFlags) {
  auto cache = Open();
  ASSERT_TRUE(cache);
  const tlf::ID a = Folder('a');
  PutBlocks(*cache, a, 1, 1);
  const int64_t size = cache->Size();
  ASSERT_FALSE(cache->UpdateMetadata(Ctx(), BlockID(1), true, true));
  base::Result<DiskBlockCacheMetadata> md = cache->GetMetadata(Ctx(), BlockID(1));
  ASSERT_TRUE(md.ok());
  EXPECT_TRUE(md->TriggeredPrefetch && md->FinishedPrefetch);
  // The flag a read returns is TriggeredPrefetch, which must also survive the read's own rewrite
  // of the record.
  EXPECT_TRUE(cache->Get(Ctx(), a, BlockID(1))->hasPrefetched);

  PutBlocks(*cache, a, 1, 1);
  EXPECT_EQ(cache->Size(), size);
  EXPECT_EQ(StatusOf(*cache).NumBlocks, 1u);
  md = cache->GetMetadata(Ctx(), BlockID(1));
  ASSERT_TRUE(md.ok());
  EXPECT_FALSE(md->TriggeredPrefetch || md->FinishedPrefetch);
  // The two calls answer differently for an unknown block: GetMetadata with the shared not-found
  // error, UpdateMetadata with NoSuchBlockError.
  EXPECT_EQ(cache->GetMetadata(Ctx(), BlockID(2)).error(), DiskCacheMetadataNotFound());
  EXPECT_TRUE(base::isType<NoSuchBlockError>(cache->UpdateMetadata(Ctx(), BlockID(2), true, false)));
  cache->Shutdown(Ctx());
}

// A synced folder's block is refused by the working-set cache, and an unsynced one's by the sync
// cache, each with its own message.
TEST_F(DiskBlockCacheTest, EachCacheRefusesTheOtherKindOfFolder) {
  const tlf::ID synced = Folder('5'), plain = Folder('6');
  config_->SetSynced(synced, true);
  auto ws = Open(trackerTypeWorkingSetCache);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->Put(Ctx(), synced, BlockID(1), Contents(1), Half(1)).Message(),
            "Attempted to add a block of a synced TLF to the working set disk cache.");
  ws->Shutdown(Ctx());
  // Opened in a folder of its own, apart from the one Open uses.
  auto opened = newDiskBlockCacheStandard(config_, trackerTypeSyncCache, Path("sync"));
  ASSERT_TRUE(opened.ok());
  auto sync = *opened;
  sync->WaitUntilStarted();
  EXPECT_EQ(sync->Put(Ctx(), plain, BlockID(1), Contents(1), Half(1)).Message(),
            "Attempted to add a block of an unsynced TLF to the sync disk cache.");
  EXPECT_EQ(sync->Status(Ctx()).begin()->first, "SyncBlockCache");
  // Refused room fails at once: the synced-folder cache never evicts.
  PutBlocks(*sync, synced, 1, 3);
  config_->limiter->grant = false;
  // Taken after the three successful puts, so that only the refused put's requests are counted.
  const int before = config_->limiter->reservations;
  base::Error err = sync->Put(Ctx(), synced, BlockID(4), Contents(4), Half(4));
  EXPECT_TRUE(base::isType<cachePutCacheFullError>(err)) << err.Message();
  // Exactly one request: a working-set cache would have evicted and asked again.
  EXPECT_EQ(config_->limiter->reservations, before + 1);
  EXPECT_EQ(StatusOf(*sync).NumBlocks, 3u);
  EXPECT_EQ(StatusOf(*sync).NumEvicted.Count, 0);
  sync->Shutdown(Ctx());
}

TEST_F(DiskBlockCacheTest, WorkingSetEvictsTheOldestToMakeRoom) {
  auto cache = Open();
  ASSERT_TRUE(cache);
  const tlf::ID a = Folder('a');
  // With nothing cached there is nothing to evict.
  config_->limiter->grant = false;
  // The refusal leads to eviction, which fails because no blocks are counted; the put passes that
  // error on.
  EXPECT_EQ(cache->Put(Ctx(), a, BlockID(0), Contents(0), Half(0)).Message(), "");
  config_->limiter->grant = true;

  // 25 blocks, 30 >= 25: the scan takes them all and evicts the 10 oldest.
  PutBlocks(*cache, a, 1, 25);
  // Without this step block 1 would share its use time with block 25 instead of being newer.
  config_->clock->Advance(base::kSecond);
  ASSERT_TRUE(cache->Get(Ctx(), a, BlockID(1)).ok()) << "a read makes block 1 the newest";
  // Refuses one reservation only: the put of block 26 is turned down, evicts a batch, and is
  // granted room on its second request.
  config_->limiter->refuseNext = 1;
  PutBlocks(*cache, a, 26, 26);
  // Block 1 was refreshed by the read, so the ten oldest are blocks 2 to 11.
  for (int n = 2; n <= 11; ++n) {
    EXPECT_TRUE(base::isType<NoSuchBlockError>(cache->Get(Ctx(), a, BlockID(n)).error())) << n;
  }
  for (int n : {1, 12, 25, 26}) EXPECT_TRUE(cache->Get(Ctx(), a, BlockID(n)).ok()) << n;
  DiskBlockCacheStatus s = StatusOf(*cache);
  // 25 blocks less 10 evicted plus the new one.
  EXPECT_EQ(s.NumBlocks, 16u);
  EXPECT_EQ(s.NumEvicted.Count, 10);
  EXPECT_EQ(s.NumDeleted.Count, 10) << "evictions are deletions too";
  EXPECT_EQ(config_->limiter->committed, cache->Size()) << "evicted bytes go back to the limiter";
  // A leftover here would mean a reservation neither committed nor rolled back.
  EXPECT_EQ(config_->limiter->reserved, 0);
  cache->Shutdown(Ctx());
}

// Forty blocks are just what four rounds of ten can evict, so the put empties the cache and still
// fails. The last round does find blocks, so the error is the full-cache one and not the one for
// having nothing left to evict.
TEST_F(DiskBlockCacheTest, AlwaysRefusedPutEvictsFortyThenFails) {
  auto cache = Open();
  ASSERT_TRUE(cache);
  const tlf::ID a = Folder('a');
  PutBlocks(*cache, a, 1, 40);
  // Set after the forty puts, which need their own reservations granted.
  config_->limiter->grant = false;
  base::Error err = cache->Put(Ctx(), a, BlockID(41), Contents(41), Half(41));
  EXPECT_TRUE(base::isType<cachePutCacheFullError>(err)) << err.Message();
  const DiskBlockCacheStatus s = StatusOf(*cache);
  EXPECT_EQ(s.NumEvicted.Count, 40);
  EXPECT_EQ(s.NumBlocks, 0u);
  EXPECT_EQ(cache->Size(), 0);
  EXPECT_EQ(config_->limiter->committed, 0);
  EXPECT_EQ(config_->limiter->reserved, 0) << "a refused put holds nothing";
  // The block must not have been written, since room is reserved before the store is touched.
  EXPECT_TRUE(base::isType<NoSuchBlockError>(cache->Get(Ctx(), a, BlockID(41)).error()));
  cache->Shutdown(Ctx());
}

TEST_F(DiskBlockCacheTest, DeletesTakeOnlyWhatIsCached) {
  auto cache = Open();
  ASSERT_TRUE(cache);
  const tlf::ID a = Folder('a'), b = Folder('b');
  PutBlocks(*cache, a, 1, 2);
  PutBlocks(*cache, b, 3, 3);
  // An empty list and an unknown ID both succeed and remove nothing.
  EXPECT_EQ(cache->Delete(Ctx(), {})->numRemoved, 0);
  EXPECT_EQ(cache->Delete(Ctx(), {BlockID(99)})->numRemoved, 0);
  // Block 1 is listed twice and block 7 was never put, so of the four IDs only blocks 1 and 3
  // count as removed.
  base::Result<DiskCacheRemoval> removed = cache->Delete(Ctx(), {BlockID(1), BlockID(1), BlockID(3), BlockID(7)});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->numRemoved, 2);
  EXPECT_EQ(StatusOf(*cache).NumBlocks, 1u);
  EXPECT_EQ(config_->limiter->committed, cache->Size());
  // With entries of 100 bytes, 200 are removed and 100 remain: 300 in all, which is 200 * 3 / 2.
  EXPECT_EQ(removed->sizeRemoved + cache->Size(), removed->sizeRemoved * 3 / 2) << "three equal-sized blocks";
  cache->Shutdown(Ctx());
}

// A metadata record that does not decode at start-up leaves the cache
// starting for good.
TEST_F(DiskBlockCacheTest, UnreadableMetadataKeepsTheCacheStarting) {
  // In-memory stores let the test plant a bad record before the start-up scan runs.
  diskBlockCacheStores stores;
  stores.blocks = std::move(LevelDbStore::OpenInMemory()).value();
  stores.metadata = std::move(LevelDbStore::OpenInMemory()).value();
  stores.tlfs = std::move(LevelDbStore::OpenInMemory()).value();
  // The key is a proper block key; it is the value that fails to decode, and the scan decodes only
  // values.
  ASSERT_FALSE(stores.metadata->Put(diskCacheBlockKey(BlockID(1)), base::Bytes::FromString("\xc1").span()));
  auto cache = newDiskBlockCacheStandardFromStorage(config_, trackerTypeWorkingSetCache, std::move(stores));
  // Returns although the start failed, because the error event ends the wait as well.
  cache->WaitUntilStarted();
  base::Error err = cache->Get(Ctx(), Folder('a'), BlockID(1)).error();
  EXPECT_EQ(err.Message(), "Error performing Get operation: the disk cache is still starting");
  EXPECT_TRUE(base::isType<DiskCacheStartingError>(cache->Put(Ctx(), Folder('a'), BlockID(2), Contents(2), Half(2))));
  const auto status = cache->Status(Ctx());
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status.begin()->first, "WorkingSetBlockCache");
  // Status cannot tell a failed start from one still running: both show as starting.
  EXPECT_TRUE(status.begin()->second.IsStarting);
  EXPECT_EQ(status.begin()->second.NumBlocks, 0u);
  EXPECT_EQ(cache->Size(), 0);
  EXPECT_TRUE(config_->sink->Contains("Disabling disk block cache due to error syncing the block counts from DB"));
  // Shutdown sees the failed start and leaves before it touches the stores or the limiter.
  cache->Shutdown(Ctx());  // returns at once
}

}  // namespace
}  // namespace libtarn
