// The registry's disk block cache: the one kind of cache that can keep synced
// folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/diskcache/disk_block_cache_wrapped.h"
#include "libtarn/registry/config_local.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

// Follows the order in which syncing becomes possible: refused without a disk cache, then limiter,
// cache and folder mark in turn, and at last a block stored and read back.
TEST(RegistryDiskCacheTest, SyncedFoldersGetTheirOwnCache) {
  char tmpl[] = "/tmp/tarn-diskcache-XXXXXX";
  // mkdtemp replaces the X's in place, so `tmpl` has to be a writable array and `root` is copied
  // from it only afterwards.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  auto sink = std::make_shared<logger::testing::QuietSink>();
  std::shared_ptr<ConfigLocal> config = NewConfigLocal(
      InitMode::Default, [sink](const std::string&) { return std::make_shared<logger::TestLogger>(sink); }, root);
  const base::Context ctx = base::Context::Background();
  const tlf::ID folder = *tlf::ParseID("00112233445566778899aabbccddee16");

  // Without the disk cache no folder can be synced.
  EXPECT_EQ(config->SetTlfSyncState(folder, true).Message(), "Invalid disk cache type to set TLF sync state.");
  EXPECT_FALSE(config->IsSyncedTlf(folder));
  // Clearing the mark of a folder that is not synced succeeds even with no cache; only setting it
  // needs one.
  EXPECT_FALSE(config->SetTlfSyncState(folder, false));

  ASSERT_FALSE(config->EnableDiskLimiter(root));
  ASSERT_FALSE(config->MakeDiskBlockCacheIfNotExists());
  std::shared_ptr<DiskBlockCache> cache = config->DiskBlockCache();
  ASSERT_TRUE(cache);
  // Opening the synced-folder cache happens under the registry's lock.
  ASSERT_FALSE(config->SetTlfSyncState(folder, true));
  EXPECT_TRUE(config->IsSyncedTlf(folder));
  EXPECT_TRUE(std::filesystem::exists(root + "/tarn_sync_cache/v1/diskCacheBlocks.leveldb"));

  const tarnblock::ID id = *tarnblock::MakePermanentID(base::Bytes::FromString("a block").span());
  // WaitUntilStarted is called on the concrete type, hence the cast. Waiting here keeps the Put
  // below from racing the cache's start.
  auto* wrapped = dynamic_cast<diskBlockCacheWrapped*>(cache.get());
  ASSERT_NE(wrapped, nullptr);
  wrapped->WaitUntilStarted();
  ASSERT_FALSE(cache->Put(ctx, folder, id, base::Bytes::FromString("encrypted"), {}));
  base::Result<DiskCachedBlock> got = cache->Get(ctx, folder, id);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->buf, base::Bytes::FromString("encrypted"));
  const auto status = cache->Status(ctx);
  ASSERT_TRUE(status.contains("SyncBlockCache"));
  // A count of one under this key shows that the block went to the synced folders' cache, not
  // merely that some cache returned it.
  EXPECT_EQ(status.at("SyncBlockCache").NumBlocks, 1u);
  EXPECT_GT(status.at("SyncBlockCache").CurrByteLimit, 0u);
  (void)config->Shutdown(ctx);  // its errors are not this test's
  // Comes after Shutdown, so the files are not deleted under a cache still in use.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace libtarn
