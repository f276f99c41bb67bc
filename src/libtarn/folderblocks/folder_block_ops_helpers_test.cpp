#include <gtest/gtest.h>

#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::TestPtr;

class FolderFileHelpersTest : public ::testing::Test, public testing::FboFixture {
 protected:
  void SetUp() override { fbo->lockForTest().Lock(&lState); }
  void TearDown() override { fbo->lockForTest().Unlock(&lState); }
  int Puts(const BlockPointer& ptr) {
    int n = 0;
    for (const std::string& c : dirty->calls.Calls()) n += c == "Put(" + ptr.String() + ")";
    return n;
  }

  lockState lState = makeFboLockState();
  const BlockPointer filePtr = TestPtr();
  const path file = PathTo(filePtr);
};

TEST_F(FolderFileHelpersTest, ABlockIsCachedOnceUntilItsCopyIsNeededAgain) {
  const BlockPointer child = TestPtr();
  ASSERT_FALSE(fbo->cacheBlockIfNotYetDirtyLocked(&lState, child, file, DirectFile(3)));
  ASSERT_FALSE(fbo->cacheBlockIfNotYetDirtyLocked(&lState, child, file, DirectFile(3)));
  EXPECT_EQ(Puts(child), 1);
  EXPECT_FALSE(fbo->doDeferWriteForTest());

  // Handed to a sync: the next change is a new copy, and is replayed later.
  dirtyFile& df = fbo->getOrCreateDirtyFileLocked(&lState, file);
  ASSERT_FALSE(df.setBlockSyncing(child));
  ASSERT_FALSE(fbo->cacheBlockIfNotYetDirtyLocked(&lState, child, file, DirectFile(3)));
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
  DirEntry after = before;
  after.EncodedSize = 99;
  auto second = fbo->getOrCreateSyncInfoLocked(&lState, after);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*second)->oldInfo.EncodedSize, 10u);
  EXPECT_EQ((*second)->op->File.Unref, filePtr);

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
  EXPECT_TRUE(f.ops->calls.Calls().empty());

  BlockPointer a = TestPtr(), b = TestPtr();
  a.DirectType = b.DirectType = BlockDirectType::Direct;
  auto top = testing::IndirectFile({a, b});
  top->IPtrs[1].Off = 10;
  auto infos = f.fbo->GetIndirectFileBlockInfosWithTopBlock(base::Context::Background(), &ls, f.kmd,
                                                           f.PathTo(TestPtr()), top);
  ASSERT_TRUE(infos.ok()) << infos.error().Message();
  EXPECT_EQ(infos->size(), 2u);
}

}  // namespace
}  // namespace libtarn
