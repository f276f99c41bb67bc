#include "libtarn/facade/state_checker_ops.h"

#include <gtest/gtest.h>

#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/favorites/testing/fake_favorites.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"

namespace libtarn {
namespace {

const base::Context kCtx = base::Context::Background();

TEST(StateCheckerOpsTest, TheCheckerTakesTheStandardFacadesEngine) {
  testing::EngineEnv env;
  const FolderBranch fb{testing::TestTlfID(tlf::Type::Private), ""};
  const stateCheckerOpsGetter getOps = standardFacadeOps();
  EXPECT_EQ(getOps(kCtx, *env.config, fb).error().Message(), "Unexpected TARNOps type");

  auto facade = std::make_shared<TARNOpsStandard>(
      *env.config,
      [&env](const base::Context& ctx, Config& config, const FolderBranch& b) {
        return std::make_shared<folderBranchOps>(ctx, config, b, env.Components());
      },
      std::make_shared<testing::FakeFavorites>());
  facade->Start();
  env.config->SetTARNOps(facade);
  base::Result<std::shared_ptr<folderBranchOps>> got = getOps(kCtx, *env.config, fb);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, facade->getOpsNoAdd(kCtx, fb));
  EXPECT_EQ(facade->opsCountForTest(), 1u);
  ASSERT_FALSE(facade->Shutdown(kCtx));
  env.config->SetTARNOps(nullptr);
}

}  // namespace
}  // namespace libtarn
