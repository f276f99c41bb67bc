/*
 * Checks the locked bookkeeping helpers of folderBlockOps and its listing of a file's blocks,
 * against a fixture whose dirty cache and block operations record their calls. The first suite
 * holds the block lock for the whole test body, since its helpers assert that lock instead of
 * taking it. The second suite starts unlocked, because the listing methods take the lock
 * themselves. Results are checked together with the recorded calls, so a right answer reached
 * through a needless put or fetch still fails.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/sync_info.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::TestPtr;

// Lock and unlock go through the same lState that the tests pass to the helpers, so the lock
// assertions see it as held. A method that takes the block lock itself doesn't belong in this
// suite.
class FolderFileHelpersTest : public ::testing::Test, public testing::FboFixture {
 protected:
  void SetUp() override { fbo->lockForTest().Lock(&lState); }
  void TearDown() override { fbo->lockForTest().Unlock(&lState); }
  // Matches the recorded text in full, so puts of other pointers don't count; each match adds one
  // as a bool.
  int Puts(const BlockPointer& ptr) {
    int n = 0;
    for (const std::string& c : dirty->calls.Calls()) n += c == "Put(" + ptr.String() + ")";
    return n;
  }

  lockState lState = makeFboLockState();
  // Must stay declared above the path, whose initializer reads it.
  const BlockPointer filePtr = TestPtr();
  const path file = PathTo(filePtr);
};

TEST_F(FolderFileHelpersTest, ABlockIsCachedOnceUntilItsCopyIsNeededAgain) {
  const BlockPointer child = TestPtr();
  // An error converts to true when it holds a failure, so ASSERT_FALSE here means the call
  // succeeded.
  ASSERT_FALSE(fbo->cacheBlockIfNotYetDirtyLocked(&lState, child, file, DirectFile(3)));
  ASSERT_FALSE(fbo->cacheBlockIfNotYetDirtyLocked(&lState, child, file, DirectFile(3)));
  EXPECT_EQ(Puts(child), 1);
  EXPECT_FALSE(fbo->doDeferWriteForTest());

  // Handed to a sync: the next change is a new copy, and is replayed later.
  dirtyFile& df = fbo->getOrCreateDirtyFileLocked(&lState, file);
  ASSERT_FALSE(df.setBlockSyncing(child));
  ASSERT_FALSE(fbo->cacheBlockIfNotYetDirtyLocked(&lState, child, file, DirectFile(3)));
  // One setBlockDirty result drives both checks: needsCaching causes the second put, isSyncing
  // sets the defer flag.
  EXPECT_EQ(Puts(child), 2);
  EXPECT_TRUE(fbo->doDeferWriteForTest());
}

TEST_F(FolderFileHelpersTest, APutFailureIsReturned) {
  dirty->calls.FailWith("Put", base::NewError("cache shut down"));
  base::Error err = fbo->cacheBlockIfNotYetDirtyLocked(&lState, TestPtr(), file, DirectFile(1));
  EXPECT_EQ(err.Message(), "cache shut down");
}

TEST_F(FolderFileHelpersTest, SyncInfoKeepsTheFirstEntryInfo) {
  DirEntry before;
  static_cast<BlockPointer&>(before) = filePtr;
  before.EncodedSize = 10;
  auto first = fbo->getOrCreateSyncInfoLocked(&lState, before);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The copy keeps the pointer, and so the Ref() that keys the sync infos. The second call finds
  // the existing record and leaves its size at 10, not 99.
  DirEntry after = before;
  after.EncodedSize = 99;
  auto second = fbo->getOrCreateSyncInfoLocked(&lState, after);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*second)->oldInfo.EncodedSize, 10u);
  EXPECT_EQ((*second)->op->File.Unref, filePtr);

  // No sync op can be made for a zero entry. The helper then erases the map slot its lookup had
  // just created, so a later find doesn't meet a null sync info.
  DirEntry zero;
  EXPECT_FALSE(fbo->getOrCreateSyncInfoLocked(&lState, zero).ok());
}

TEST_F(FolderFileHelpersTest, NodePathsAndTime) {
  auto p = fbo->pathFromNodeForBlockWriteLocked(&lState, *FileNode(filePtr));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->tailPointer(), filePtr);
  EXPECT_EQ(fbo->nowUnixNano(), clock->Now().UnixNano());
}

TEST(FolderBlockInfosTest, ListsIndirectBlocksAndNothingForADirectFile) {
  testing::FboFixture f;
  lockState ls = makeFboLockState();
  BlockPointer direct = TestPtr();
  direct.DirectType = BlockDirectType::Direct;
  auto none = f.fbo->GetIndirectFileBlockInfos(base::Context::Background(), &ls, f.kmd, f.PathTo(direct));
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none->empty());
  // The pointer's direct type settles the answer, so no block is fetched.
  EXPECT_TRUE(f.ops->calls.Calls().empty());

  BlockPointer a = TestPtr(), b = TestPtr();
  a.DirectType = b.DirectType = BlockDirectType::Direct;
  auto top = testing::IndirectFile({a, b});
  top->IPtrs[1].Off = 10;
  // Nothing is stored under the path's fresh pointer: the children come from the top block handed
  // in, which isn't listed itself.
  auto infos = f.fbo->GetIndirectFileBlockInfosWithTopBlock(base::Context::Background(), &ls, f.kmd,
                                                           f.PathTo(TestPtr()), top);
  ASSERT_TRUE(infos.ok()) << infos.error().Message();
  EXPECT_EQ(infos->size(), 2u);
}

// A removal lists what a file holds besides its top block. It reads the top
// only where the entry's pointer may name an indirect block: one written as
// direct has no children. A file changed since its sync may have become
// indirect in the dirty cache, but whatever it holds there that no revision
// references (new leaves without a size, leaves a failed sync readied) is
// left out either way, and what its changes replaced comes from the unref
// cache.
TEST(FolderBlockInfosTest, ARemovalReadsTheTopBlockOnlyWhereItMayHaveChildren) {
  enum class Dirty { no, grewIndirect, changedLeaf };
  struct Case {
    std::string label;
    BlockDirectType type;
    bool storedIndirect;
    // How the dirty cache differs from the stored file: no has no dirty top, grewIndirect has a
    // top over n and r, changedLeaf a top over a and n, with b unreferenced.
    Dirty dirty;
    size_t fetches;
    std::set<std::string> listed;
  };
  using enum BlockDirectType;
  // Take "indirect, a leaf written since": the dirty top yields a and n, n goes for its zero size,
  // and the unrefs add b, giving a and b. In "from older code, made indirect since" the top yields
  // n and r; n goes for its size and r as an attempted block, leaving nothing. Both need no fetch,
  // as the getter finds the top in the dirty cache.
  const std::vector<Case> cases = {
      {"synced direct", Direct, false, Dirty::no, 0, {}},
      {"synced direct, from older code", Unknown, false, Dirty::no, 1, {}},
      {"synced indirect", Indirect, true, Dirty::no, 1, {"a", "b"}},
      {"synced indirect, from older code", Unknown, true, Dirty::no, 1, {"a", "b"}},
      {"direct, made indirect since its sync", Direct, false, Dirty::grewIndirect, 0, {}},
      {"from older code, made indirect since", Unknown, false, Dirty::grewIndirect, 0, {}},
      {"indirect, a leaf written since", Indirect, true, Dirty::changedLeaf, 0, {"a", "b"}},
      {"from older code, a leaf written since", Unknown, true, Dirty::changedLeaf, 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FboFixture f;
    // a and b are stored leaves, n a new one, r one that a failed sync readied.
    std::map<std::string, IndirectFilePtr> leaves;
    int64_t off = 0;
    for (const char* name : {"a", "b", "n", "r"}) {
      IndirectFilePtr& ip = leaves[name];
      static_cast<BlockPointer&>(ip) = TestPtr();
      ip.DirectType = Direct;
      ip.EncodedSize = std::string(name) == "n" ? 0 : 100;
      ip.Off = off;
      off += 10;
    }
    auto top = [&](const std::vector<std::string>& names) {
      auto b = std::make_shared<FileBlock>();
      b->IsInd = true;
      for (const std::string& name : names) b->IPtrs.push_back(leaves[name]);
      return b;
    };
    BlockPointer ptr = TestPtr();
    ptr.DirectType = c.type;
    f.ops->stored[ptr] = c.storedIndirect ? top({"a", "b"}) : testing::DirectFile(10);

    lockState ls = makeFboLockState();
    if (c.dirty != Dirty::no) {
      // Placed straight into the cache, without the helper that would also create a dirty file
      // record.
      f.dirty->blocks[ptr] = c.dirty == Dirty::grewIndirect ? top({"n", "r"}) : top({"a", "n"});
      DirEntry de;
      static_cast<BlockPointer&>(de) = ptr;
      f.fbo->lockForTest().Lock(&ls);
      base::Result<syncInfo*> si = f.fbo->getOrCreateSyncInfoLocked(&ls, de);
      ASSERT_TRUE(si.ok()) << si.error().Message();
      if (c.dirty == Dirty::changedLeaf) (*si)->unrefs.push_back(leaves["b"]);
      (*si)->bps.emplace();
      (*si)->bps->blockStates.push_back(blockState{leaves["r"], nullptr, {}, nullptr, {}});
      // Released before the listing below, which takes the same lock shared with this lock state.
      f.fbo->lockForTest().Unlock(&ls);
    }

    auto infos = f.fbo->GetFileBlockInfosForRemoval(base::Context::Background(), &ls, f.kmd, f.PathTo(ptr));
    ASSERT_TRUE(infos.ok()) << infos.error().Message();
    std::set<std::string> listed;
    for (const BlockInfo& info : *infos) {
      for (const auto& [name, leaf] : leaves) {
        // Compares just the BlockInfo part, as the listing carries no offsets.
        if (static_cast<const BlockInfo&>(leaf) == info) listed.insert(name);
      }
    }
    EXPECT_EQ(listed, c.listed);
    // The set above hides duplicates and skips blocks that match no leaf; the raw count exposes
    // both.
    EXPECT_EQ(infos->size(), c.listed.size()) << "each block once, and only known ones";
    EXPECT_EQ(f.ops->calls.Count("Get"), c.fetches);
  }
}

}  // namespace
}  // namespace libtarn
