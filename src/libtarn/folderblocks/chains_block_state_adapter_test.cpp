/*
 * Puts a directory and a file with one indirect block into a fixture folder's clean cache and
 * reads both back through the adapter. It then asks for a directory that was never put, which must
 * fail.
 */
#include "libtarn/folderblocks/chains_block_state_adapter.h"

#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::TestPtr;

using base::testing::kCtx;

// The chains read a folder's stored directories and file trees through the
// folder's own block state.
TEST(ChainsBlockStateAdapterTest, ReadsTheFoldersBlocks) {
  testing::FboFixture f;
  chainsBlockStateAdapter chains(*f.fbo);
  EXPECT_EQ(chains.folderBranch(), f.folder);

  auto dir = std::make_shared<DirBlock>();
  dir->Children["x"] = DirEntry{};
  f.PutClean(f.root, dir);
  IndirectFilePtr leaf;
  // Assigns only the pointer part; size and type are set separately.
  static_cast<BlockPointer&>(leaf) = TestPtr();
  leaf.EncodedSize = 10;
  leaf.DirectType = BlockDirectType::Direct;
  auto top = std::make_shared<FileBlock>();
  top->IsInd = true;
  // The list takes a copy of `leaf`, so its fields must be complete by now.
  top->IPtrs = {leaf};
  const BlockPointer filePtr = TestPtr();
  f.PutClean(filePtr, top);
  f.PutClean(leaf, DirectFile(5));

  lockState l = makeFboLockState();
  const path rootPath = f.PathTo(filePtr).parentPath();
  base::Result<std::shared_ptr<DirBlock>> got =
      chains.GetDirBlockForReading(kCtx, &l, f.kmd, f.root, f.folder.Branch, rootPath);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Compares the shared pointers, so an equal copy of the directory would fail.
  EXPECT_EQ(*got, dir) << "a read shares the cached block";
  base::Result<std::vector<BlockInfo>> infos = chains.GetIndirectFileBlockInfos(kCtx, &l, f.kmd, f.PathTo(filePtr));
  ASSERT_TRUE(infos.ok()) << infos.error().Message();
  // Just the child is expected: the file's top block is not among the infos.
  EXPECT_EQ(*infos, std::vector<BlockInfo>{leaf});

  // A fresh pointer that no PutClean call has seen.
  EXPECT_FALSE(chains.GetDirBlockForReading(kCtx, &l, f.kmd, TestPtr(), f.folder.Branch, rootPath).ok())
      << "a directory in no cache and not stored";
}

}  // namespace
}  // namespace libtarn
