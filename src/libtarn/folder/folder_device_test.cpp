// The end-to-end test device starts from files as the engine makes them.
#include "libtarn/folder/testing/folder_device.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/testing/background.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
using testing::FolderDevice;

// What a sync or a read does with a starting file holds for a created one
// only if both are pointed at alike.
TEST(FolderDeviceTest, StartingFilesArePointedAtAsCreatedOnesAre) {
  FolderDevice d(std::make_shared<BlockServerMemory>(logger::NewNull()));
  ASSERT_FALSE(d.StartWithEmptyFiles({"started"}));
  base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(kCtx);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  base::Result<folderBranchOps::lookupResult> created =
      d.fbo->CreateFile(kCtx, root->node, "created", false, Excl::Unset);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  base::Result<BlockPointer> started = d.Ptr("started");
  base::Result<BlockPointer> made = d.Ptr("created");
  ASSERT_TRUE(started.ok() && made.ok());
  EXPECT_EQ(made->DirectType, BlockDirectType::Direct);
  EXPECT_EQ(started->DirectType, made->DirectType) << started->String();
}

}  // namespace
}  // namespace libtarn
