// A reset of the registry's caches beside the engine's writes: a write that
// failed, or one that asked the replaced cache for room, neither strands
// the file's dirty state nor loses what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/folder/fbo_block_state_adapter.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/flaky_block_server.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
using testing::FlakyBlockServer;
using testing::FolderDevice;

constexpr int64_t kLeaf = 4096;

std::vector<uint8_t> Repeated(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

// A file of three leaves, synced, whose blocks no cache holds.
void StartWithSyncedFile(FolderDevice& d, std::vector<uint8_t>& model) {
  ASSERT_FALSE(d.StartWithEmptyFiles({"f"}));
  model = Repeated(3 * kLeaf, 1);
  ASSERT_FALSE(d.Write("f", model, 0));
  ASSERT_FALSE(d.SyncAll());
  ASSERT_FALSE(d.env.config->ResetCaches());
}

// What another device reads of the file from the head the first one synced.
void ExpectSyncedAs(const std::shared_ptr<BlockServerMemory>& server, FolderDevice& a,
                    const std::vector<uint8_t>& model) {
  ASSERT_FALSE(a.CheckNothingDirty());
  FolderDevice b(server, kLeaf);
  ASSERT_FALSE(b.SetHead(a.Head()));
  base::Result<std::vector<uint8_t>> got = b.Read("f", model.size() + 1);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, model);
}

// A write whose leaf cannot be read fails after the file's dirty record was
// made; a reset then replaces the dirty cache. The next write and its sync
// work on the new cache alone.
TEST(FboCacheResetTest, AFailedWriteLeavesNothingTiedToAResetCache) {
  auto server = std::make_shared<FlakyBlockServer>();
  FolderDevice a(server, kLeaf);
  std::vector<uint8_t> model;
  ASSERT_NO_FATAL_FAILURE(StartWithSyncedFile(a, model));
  base::Result<std::shared_ptr<Node>> node = a.File("f");
  ASSERT_TRUE(node.ok());
  // The top block, and the middle leaf, come into the clean cache; a read
  // there fetches nothing ahead, nor does the stopped prefetcher.
  ASSERT_FALSE(a.env.config->BlockOps()->TogglePrefetcher(kCtx, false));
  std::vector<uint8_t> one(1);
  ASSERT_TRUE(a.fbo->Read(kCtx, *node, one, kLeaf).ok());

  server->FailGets(base::NewError("connection timed out"));
  ASSERT_TRUE(a.Write("f", Repeated(10, 2), 2 * kLeaf)) << "the last leaf cannot be read";
  server->FailGets(base::Error());
  folderBlockOps& blocks = static_cast<fboBlockStateAdapter&>(a.fbo->blocks()).blocks();
  const BlockPointer top = a.fbo->nodeCache()->PathFromNode(**node).tailPointer();
  EXPECT_EQ(blocks.dirtyFileForTest(top), nullptr) << "the failed write left the file's record";

  const std::shared_ptr<DirtyBlockCache> before = a.env.config->DirtyBlockCache();
  ASSERT_FALSE(a.env.config->ResetCaches());
  ASSERT_NE(a.env.config->DirtyBlockCache(), before);
  ASSERT_FALSE(a.Write("f", Repeated(10, 3), 2 * kLeaf));
  std::fill_n(model.begin() + 2 * kLeaf, 10, 3);
  ASSERT_FALSE(a.SyncAll());
  ExpectSyncedAs(server, a, model);
}

// A dirty cache whose first request for room resets the registry's caches,
// as a reset that runs after a writer took the cache and before it asks.
class ResettingDirtyBlockCache : public DirtyBlockCacheStandard {
 public:
  ResettingDirtyBlockCache(base::Clock& clock, Config& config)
      : DirtyBlockCacheStandard(clock, logger::NewNull(), 1 << 20, 1 << 24, 1 << 24), config_(config) {}
  base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context& ctx, const tlf::ID& tlf,
                                                       int64_t estimatedDirtyBytes) override {
    if (std::exchange(armed_, false)) resetErr = config_.ResetCaches();
    return DirtyBlockCacheStandard::RequestPermissionToDirty(ctx, tlf, estimatedDirtyBytes);
  }

  base::Error resetErr;

 private:
  Config& config_;
  bool armed_ = true;
};

TEST(FboCacheResetTest, AWriteThatAskedTheReplacedCacheLandsInTheNewOne) {
  auto server = std::make_shared<FlakyBlockServer>();
  FolderDevice a(server, kLeaf);
  std::vector<uint8_t> model;
  ASSERT_NO_FATAL_FAILURE(StartWithSyncedFile(a, model));
  (void)a.env.config->DirtyBlockCache()->Shutdown();
  auto resetting = std::make_shared<ResettingDirtyBlockCache>(*a.env.clock, *a.env.config);
  resetting->Start();
  a.env.config->SetDirtyBlockCache(resetting);

  ASSERT_FALSE(a.Write("f", Repeated(10, 4), kLeaf));
  ASSERT_FALSE(resetting->resetErr);
  ASSERT_NE(a.env.config->DirtyBlockCache(), resetting) << "the reset replaced the cache";
  std::fill_n(model.begin() + kLeaf, 10, 4);
  ASSERT_FALSE(a.SyncAll());
  ExpectSyncedAs(server, a, model);
}

}  // namespace
}  // namespace libtarn
