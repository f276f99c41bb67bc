/*
 * Covers both outcomes of the getter from standardFacadeOps: an error while the config holds no
 * standard facade, and afterwards the very engine the facade keeps for the same folder-branch.
 */
#include "libtarn/facade/state_checker_ops.h"

#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/facade/testing/standard_facade.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

TEST(StateCheckerOpsTest, TheCheckerTakesTheStandardFacadesEngine) {
  testing::EngineEnv env;
  const FolderBranch fb{testing::TestTlfID(tlf::Type::Private), ""};
  const stateCheckerOpsGetter getOps = standardFacadeOps();
  EXPECT_EQ(getOps(kCtx, *env.config, fb).error().Message(), "Unexpected TARNOps type");

  auto facade = testing::StartFacadeOver(env);
  env.config->SetTARNOps(facade);
  base::Result<std::shared_ptr<folderBranchOps>> got = getOps(kCtx, *env.config, fb);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, facade->getOpsNoAdd(kCtx, fb).value());
  // One engine in total shows that the getter and getOpsNoAdd shared it and neither made a second.
  EXPECT_EQ(facade->opsCountForTest(), 1u);
  ASSERT_FALSE(facade->Shutdown(kCtx));
  env.config->SetTARNOps(nullptr);
}

}  // namespace
}  // namespace libtarn
