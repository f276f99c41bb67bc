// Removing a file that a sync wrote, or renaming another file over it: the
// revision that follows unreferences every block the file's last revision
// holds, once, and the removal reads the file's top block only where the
// entry's pointer says it may have children.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/testing/background.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/op.h"
#include "logger/single_context.h"
#include "tarnblock/id.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
using testing::FolderDevice;

constexpr size_t kLeafBytes = 4096;

// The in-memory block server, counting the blocks it is asked for.
class CountingBlockServer : public BlockServerMemory {
 public:
  CountingBlockServer() : BlockServerMemory(logger::NewNull()) {}
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    ++gets;
    return BlockServerMemory::Get(ctx, tlf, id, context);
  }
  std::atomic<int> gets{0};
};

// The blocks the server holds for the device's folder.
std::set<tarnblock::ID> StoredIDs(CountingBlockServer& server, FolderDevice& d) {
  auto refs = server.getAllRefsForTest(kCtx, d.Head()->md().TlfID());
  EXPECT_TRUE(refs.ok()) << refs.error().Message();
  std::set<tarnblock::ID> ids;
  for (const auto& [id, unused] : refs.value_or({})) ids.insert(id);
  return ids;
}

TEST(RemoveSyncedTest, EveryStoredBlockIsUnreferencedAndOnlyAnIndirectTopIsRead) {
  struct Case {
    std::string label;
    size_t syncedBytes;
    // Written since the sync, from the start; 0 for nothing.
    size_t writtenSince;
    BlockDirectType synced;
    int fetches;
  };
  const std::vector<Case> cases = {
      {"a one-leaf file", 100, 0, BlockDirectType::Direct, 0},
      {"a file of several leaves", 3 * kLeafBytes, 0, BlockDirectType::Indirect, 1},
      {"a one-leaf file grown to several leaves since", 100, 3 * kLeafBytes, BlockDirectType::Direct, 0},
      // The write brought the top block in: the dirty one answers.
      {"a file of several leaves, its first written since", 3 * kLeafBytes, 100, BlockDirectType::Indirect, 0},
  };
  for (const Case& c : cases) {
    for (bool rename : {false, true}) {
      SCOPED_TRACE(c.label + (rename ? ", renamed over" : ", removed"));
      auto server = std::make_shared<CountingBlockServer>();
      FolderDevice d(server, static_cast<int64_t>(kLeafBytes));
      ASSERT_FALSE(d.StartWithEmptyFiles({"f", "g"}));
      ASSERT_FALSE(d.env.config->BlockOps()->TogglePrefetcher(kCtx, false));
      const std::set<tarnblock::ID> before = StoredIDs(*server, d);
      ASSERT_FALSE(d.Write("f", std::vector<uint8_t>(c.syncedBytes, 1), 0));
      ASSERT_FALSE(d.SyncAll());
      // The file's blocks: what the sync stored besides the new root.
      std::set<tarnblock::ID> fileBlocks;
      for (const tarnblock::ID& id : StoredIDs(*server, d)) {
        if (!before.contains(id) && id != d.Head()->md().Data().Dir.ID) fileBlocks.insert(id);
      }
      base::Result<BlockPointer> synced = d.Ptr("f");
      ASSERT_TRUE(synced.ok()) << synced.error().Message();
      EXPECT_EQ(synced->DirectType, c.synced);
      if (c.synced == BlockDirectType::Direct) {
        ASSERT_EQ(fileBlocks.size(), 1u);
      } else {
        ASSERT_GT(fileBlocks.size(), 3u) << "a top block and its leaves";
      }

      ASSERT_FALSE(d.env.config->ResetCaches());
      if (c.writtenSince > 0) {
        ASSERT_FALSE(d.Write("f", std::vector<uint8_t>(c.writtenSince, 2), 0));
      }
      base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(kCtx);
      ASSERT_TRUE(root.ok()) << root.error().Message();
      // The directory's block comes in before the count starts.
      ASSERT_TRUE(d.File("g").ok());
      server->gets = 0;
      const base::Context ctx = BackgroundContextWithCancellationDelayer();
      base::Error err = rename ? d.fbo->Rename(ctx, root->node, "g", root->node, "f")
                               : d.fbo->RemoveEntry(ctx, root->node, "f");
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(server->gets, c.fetches);

      ASSERT_FALSE(d.SyncAll());
      std::multiset<tarnblock::ID> unrefs;
      for (const OpPtr& o : d.Head()->md().Data().Changes.Ops) {
        for (const BlockPointer& ptr : o->Unrefs()) unrefs.insert(ptr.ID);
      }
      EXPECT_EQ(unrefs, std::multiset<tarnblock::ID>(fileBlocks.begin(), fileBlocks.end()));
      EXPECT_FALSE(d.CheckNothingDirty());
    }
  }
}

}  // namespace
}  // namespace libtarn
