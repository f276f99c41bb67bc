/*
 * Builds a function that reaches a folder-branch's engine through the configured facade; any
 * facade other than TARNOpsStandard yields an error, and the lookup passes the no-change favorites
 * operation.
 */
#include "libtarn/facade/state_checker_ops.h"

#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

stateCheckerOpsGetter standardFacadeOps() {
  return [](const base::Context& ctx, Config& config,
            const FolderBranch& fb) -> base::Result<std::shared_ptr<folderBranchOps>> {
    auto facade = std::dynamic_pointer_cast<TARNOpsStandard>(config.TARNOps());
    if (!facade) return base::NewError("Unexpected TARNOps type");
    return facade->getOps(ctx, fb, FavoritesOp::FavoritesOpNoChange);
  };
}

}  // namespace libtarn
