// The actions that carry every unmerged change into the merged tree, grouped
// by the merged directory they change and trimmed per name.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/resolve/cr_action_apply.h"
#include "libtarn/cr/resolve/cr_run.h"
#include "libtarn/ops/create_op.h"

namespace libtarn {

// From a merged directory pointer to the actions on its block, in order.
using crActionMap = std::unordered_map<BlockPointer, crActionList>;

struct computedActions {
  crActionMap actions;
  std::vector<path> newUnmergedPaths;
};

// Recreates, rename conflicts and merged recreates first, then the actions
// of every chain, collapsed.
base::Result<computedActions> computeActions(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                             crChains& mergedChains, const std::vector<path>& unmergedPaths,
                                             mergedPathMap& mergedPaths,
                                             const std::vector<std::shared_ptr<createOp>>& recreateOps,
                                             const writerInfo& writer);

base::Result<crActionMap> getActionsToMerge(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                            crChains& mergedChains, const mergedPathMap& mergedPaths);

// The actions of one unmerged chain against the merged chain of its node.
base::Result<crActionList> getChainActionsToMerge(const base::Context& ctx, ConflictRenamer& renamer,
                                                  crChain& unmerged, const path& mergedPath, crChain* merged);

// Moves attribute actions to the parent directories' lists and collapses
// every list; the unmerged paths to add.
std::vector<path> collapseActions(const crChains& unmergedChains, const std::vector<path>& unmergedPaths,
                                  mergedPathMap& mergedPaths, crActionMap& actions);

// Drops the actions a later one for the same name supersedes.
crActionList collapse(const crActionList& actions);

}  // namespace libtarn
