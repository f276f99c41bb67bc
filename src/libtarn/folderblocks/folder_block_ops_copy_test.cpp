/*
 * Builds a small copied file in a cache of its own, readies it through each of the two entry
 * points, and checks the resulting block states against the tree. Blocks go to a store that
 * numbers them as they are readied, so old and new pointers can be matched by position. One table
 * row sets both the call and the expected counts: leaves are readied in one case and stay shared
 * in the other. Each row builds a new tree, because readying rewrites the parents' child pointers
 * in place.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/testing/background.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/simple_dirty_block_cache.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::IndirectFile;
using testing::TestPtr;

using base::testing::kCtx;

// Stored blocks as MemBlockOps has them; each block readied gets an ID of
// its own.
class ReadyingBlockOps : public testing::MemBlockOps {
 public:
  base::Result<ReadiedBlock> Ready(const base::Context&, const KeyMetadata&, const Block& block) override {
    // Reading the count and adding to the list must happen under one lock, or two calls at once
    // could pick the same number. The first block gets 1000, the second 1001.
    std::lock_guard l(readyMu);
    ReadiedBlock out;
    out.id = testing::NodePtr(static_cast<uint32_t>(1000 + readied.size())).ID;
    // Keeps the address without owning the block; the test reads just the length of this list.
    readied.push_back(&block);
    out.plainSize = 10;
    out.readyBlockData.buf = tarnblock::HashedBytes::Hash(base::Bytes(26, 1)).value();
    return out;
  }
  std::mutex readyMu;
  std::vector<const Block*> readied;
};

BlockPointer Indirect(BlockPointer p) {
  p.DirectType = BlockDirectType::Indirect;
  return p;
}

// A copy made for a resolution: top -> two copied inner blocks in the
// resolver's cache -> four stored leaves shared with the source file.
struct CopiedFile {
  CopiedFile() : cfg(testing::MakeLocalConfig("u2")), f(cfg, Keys(*cfg)) {
    cfg->SetBlockOps(ops);
    for (size_t i = 0; i < 4; ++i) {
      leaves.push_back(TestPtr());
      leaves[i].DirectType = BlockDirectType::Direct;
      f.PutClean(leaves[i], DirectFile(10, static_cast<uint8_t>(i)));
    }
    for (size_t m = 0; m < 2; ++m) {
      mids.push_back(Indirect(TestPtr()));
      midBlocks.push_back(IndirectFile({leaves[2 * m], leaves[2 * m + 1]}));
      // Leaves hold 10 bytes each, so the offsets are 0 and 10 under the first inner block, 20 and
      // 30 under the second.
      midBlocks[m]->IPtrs[0].Off = static_cast<int64_t>(20 * m);
      midBlocks[m]->IPtrs[1].Off = static_cast<int64_t>(20 * m + 10);
      EXPECT_FALSE(copyCache->Put(f.folder.Tlf, mids[m], f.folder.Branch, midBlocks[m]));
    }
    top = IndirectFile({mids[0], mids[1]});
    // The second inner block begins where its first leaf does, at 20.
    top->IPtrs[1].Off = 20;
  }
  static kmdPtr Keys(const ConfigLocal& cfg) {
    SessionInfo s = *cfg.VEVUV()->GetCurrentSession(kCtx);
    TlfHandle h(tlf::Type::Private, {{s.UID.AsUserOrTeam(), s.Name}}, {}, {}, {}, std::nullopt, std::nullopt, "u2");
    return std::make_shared<testing::HandleKeyMetadata>(std::move(h), true);
  }

  // Must be declared ahead of f, whose construction reads it through Keys.
  std::shared_ptr<ConfigLocal> cfg;
  testing::FboFixture f;
  std::shared_ptr<ReadyingBlockOps> ops = std::make_shared<ReadyingBlockOps>();
  std::shared_ptr<simpleDirtyBlockCache> copyCache = std::make_shared<simpleDirtyBlockCache>();
  std::vector<BlockPointer> leaves, mids;
  std::vector<std::shared_ptr<FileBlock>> midBlocks;
  std::shared_ptr<FileBlock> top;
};

TEST(FolderBlockOpsCopyTest, ReadiesTheCopyInItsOwnCache) {
  struct Case {
    const char* name;
    bool undup;
    // Leaves readied, ahead of the two inner blocks.
    size_t leavesReadied;
  } cases[] = {{"inner blocks only", false, 0}, {"leaves too", true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopiedFile cf;
    lockState ls = makeFboLockState();
    blockPutState bps;
    const path file = cf.f.PathTo(Indirect(TestPtr()), "copy");
    auto infos = c.undup ? cf.f.fbo->UndupChildrenInCopy(kCtx, &ls, cf.f.kmd, file, bps, cf.copyCache, cf.top)
                         : cf.f.fbo->ReadyNonLeafBlocksInCopy(kCtx, &ls, cf.f.kmd, file, bps, cf.copyCache, cf.top);
    ASSERT_TRUE(infos.ok()) << infos.error().Message();
    // The top block is not readied by either call, so the counts are 0 + 2 and 4 + 2.
    ASSERT_EQ(infos->size(), c.leavesReadied + 2);
    ASSERT_EQ(bps.blockStates.size(), c.leavesReadied + 2);

    // Deepest level first; every parent names its child's new pointer.
    for (size_t i = 0; i < c.leavesReadied; ++i) EXPECT_EQ(bps.blockStates[i].oldPtr, cf.leaves[i]);
    for (size_t m = 0; m < 2; ++m) {
      const blockState& mid = bps.blockStates[c.leavesReadied + m];
      EXPECT_EQ(mid.oldPtr, cf.mids[m]);
      // The top block's child pointers are rewritten although it gets no block state itself.
      EXPECT_EQ(static_cast<const BlockPointer&>(cf.top->IPtrs[m]), mid.blockPtr);
      for (size_t j = 0; j < 2; ++j) {
        const BlockPointer& child = cf.midBlocks[m]->IPtrs[j];
        if (c.undup) {
          // Leaf states come first and in file order, so leaf j of inner block m is at 2 * m + j:
          // the second block's first leaf is at 2.
          EXPECT_EQ(child, bps.blockStates[2 * m + j].blockPtr);
        } else {
          EXPECT_EQ(child, cf.leaves[2 * m + j]) << "leaves stay shared";
        }
      }
    }
    EXPECT_EQ(cf.ops->readied.size(), c.leavesReadied + 2);
    EXPECT_TRUE(cf.f.dirty->blocks.empty()) << "the folder's own dirty state is left alone";
  }
}

}  // namespace
}  // namespace libtarn
