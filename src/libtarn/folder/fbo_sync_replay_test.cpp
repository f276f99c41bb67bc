// A change to a file while a sync writes it out is replayed after the sync
// and leaves the file dirty under its new pointer. The sync's clean-up of
// the file's cached attribute change or rename must not take it off the
// dirty list: its node would then be forgotten once nobody holds it, no
// later sync would see the file, and its bytes would stay dirty for good.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/folder/fbo_block_state_adapter.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/folderblocks/folder_block_ops.h"

namespace libtarn {
namespace {

using testing::FolderDevice;

using base::testing::kCtx;

TEST(SyncReplayTest, AFileChangedDuringItsSyncIsSyncedByTheNext) {
  struct Case {
    const char* name;
    // The directory change cached for the file before the sync, if any;
    // gives the file's name after it.
    std::function<std::string(FolderDevice&)> cachedChange;
  } cases[] = {
      {"no cached change", [](FolderDevice&) { return std::string("t"); }},
      {"mtime set",
       [](FolderDevice& d) {
         base::Result<std::shared_ptr<Node>> t = d.File("t");
         EXPECT_TRUE(t.ok());
         if (t.ok()) {
           EXPECT_FALSE(d.fbo->SetMtime(kCtx, *t, base::Time::FromUnix(1000)));
         }
         return std::string("t");
       }},
      {"renamed",
       [](FolderDevice& d) {
         base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(kCtx);
         EXPECT_TRUE(root.ok());
         if (root.ok()) {
           EXPECT_FALSE(d.fbo->Rename(BackgroundContextWithCancellationDelayer(), root->node, "t", root->node, "u"));
         }
         return std::string("u");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<BlockServerMemory>(logger::NewNull());
    FolderDevice a(server);
    ASSERT_FALSE(a.StartWithEmptyFiles({"t"}));
    // A first revision of the device's own, so that the head has ops.
    ASSERT_FALSE(a.Write("t", std::vector<uint8_t>(5, 1), 0));
    ASSERT_FALSE(a.SyncAll());
    const std::string name = c.cachedChange(a);
    ASSERT_FALSE(a.Write(name, std::vector<uint8_t>(100000, 2), 0));

    // The truncate lands while the sync writes the file out. The test
    // keeps no node of the file, as a closed handle keeps none.
    folderBlockOps& blocks = static_cast<fboBlockStateAdapter&>(a.fbo->blocks()).blocks();
    base::Error during = base::NewError("no truncate");
    bool truncated = false;
    blocks.afterSyncReadyForTest = [&] {
      if (std::exchange(truncated, true)) return;
      base::Result<std::shared_ptr<Node>> file = a.File(name);
      during = file.ok() ? a.fbo->Truncate(kCtx, *file, 10) : file.error();
    };
    ASSERT_FALSE(a.SyncAll());
    blocks.afterSyncReadyForTest = nullptr;
    ASSERT_FALSE(during) << during.Message();
    base::Result<std::vector<std::string>> dirty = a.DirtyPaths();
    ASSERT_TRUE(dirty.ok());
    EXPECT_EQ(dirty->size(), 1u) << "the replayed truncate keeps the file dirty";

    ASSERT_FALSE(a.SyncAll());
    dirty = a.DirtyPaths();
    ASSERT_TRUE(dirty.ok());
    EXPECT_TRUE(dirty->empty());
    const auto counters =
        std::dynamic_pointer_cast<DirtyBlockCacheStandard>(a.env.config->DirtyBlockCache())->counters();
    EXPECT_EQ(counters.waitBufBytes, 0);
    EXPECT_EQ(counters.syncBufBytes, 0);
    FolderDevice b(server);
    ASSERT_FALSE(b.SetHead(a.Head()));
    base::Result<std::vector<uint8_t>> got = b.Read(name, 200000);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(got->size(), 10u);
    EXPECT_EQ(*got, std::vector<uint8_t>(10, 2));
  }
}

}  // namespace
}  // namespace libtarn
