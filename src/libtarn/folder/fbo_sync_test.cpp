#include <gtest/gtest.h>

#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"

namespace libtarn {
namespace {

using testing::EngineEnv;

const base::Context kCtx = base::Context::Background();

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.recordBlocks = true;
    fbo = env.MakeEngine();
  }
  void TearDown() override { ASSERT_FALSE(fbo->Shutdown(kCtx)); }

  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
};

TEST_F(SyncTest, AnotherFolderBranchIsRefusedUntouched) {
  const FolderBranch other{fbo->folderBranch().Tlf, "elsewhere"};
  base::Error err = fbo->SyncAll(kCtx, other);
  const auto* wrong = base::errorAs<WrongOpsError>(err);
  ASSERT_NE(wrong, nullptr) << err.Message();
  EXPECT_EQ(wrong->nodeFB, other);
  EXPECT_EQ(wrong->opsFB, fbo->folderBranch());
  EXPECT_TRUE(env.blocks->calls.Calls().empty());
  EXPECT_EQ(env.logs.Count("SyncAll done"), 1u);
}

TEST_F(SyncTest, NothingDirtyWritesNothing) {
  ASSERT_FALSE(fbo->SyncAll(kCtx, fbo->folderBranch()));
  lockState l = makeFboLockState();
  ASSERT_FALSE(fbo->syncAllUnlocked(kCtx, &l));
  EXPECT_TRUE(l.heldForTest().empty());
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyFileBlockRefs"), 2u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDirBlockRefs"), 2u);
  EXPECT_EQ(env.vevuv->calls.Count("GetCurrentSession"), 0u);
  EXPECT_EQ(env.mdops->calls.Count("Put"), 0u);
}

TEST_F(SyncTest, ACanceledCallerGetsItsContextsError) {
  auto [ctx, cancel] = kCtx.WithCancel();
  cancel();
  EXPECT_EQ(fbo->SyncAll(ctx, fbo->folderBranch()), base::ContextCanceled());
}

}  // namespace
}  // namespace libtarn
