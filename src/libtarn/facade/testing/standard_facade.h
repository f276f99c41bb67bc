// A started standard facade whose engines are made of a test environment's
// fakes, with favorites in memory.
#pragma once

#include <memory>

#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/favorites/testing/fake_favorites.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"

namespace libtarn::testing {

inline std::shared_ptr<TARNOpsStandard> StartFacadeOver(EngineEnv& env) {
  auto facade = std::make_shared<TARNOpsStandard>(
      *env.config,
      [&env](const base::Context& ctx, Config& config, const FolderBranch& b) {
        return std::make_shared<folderBranchOps>(ctx, config, b, env.Components());
      },
      std::make_shared<FakeFavorites>());
  facade->Start();
  return facade;
}

}  // namespace libtarn::testing
