// Removals that cross changes on the other side become recreations, so the
// changed entry survives in both directions.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/resolve/cr_run.h"
#include "libtarn/ops/create_op.h"

namespace libtarn {

// Puts each recreate op in front of its parent's unmerged chain and gives
// every such parent a merged path; the unmerged paths to add.
base::Result<std::vector<path>> addRecreateOpsToUnmergedChains(
    const base::Context& ctx, const std::vector<std::shared_ptr<createOp>>& recreateOps, crChains& unmergedChains,
    crChains& mergedChains, mergedPathMap& mergedPaths);

// For entries the unmerged side removed but the merged side changed: drops
// the removal and recreates the entry at the front of its merged parent.
base::Error addMergedRecreates(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                               crChains& mergedChains, const writerInfo& writer);

}  // namespace libtarn
