/*
 * Finds the unmerged paths first, adds those of same-name directory creates, and then resolves the
 * merged path for each. Each step takes the list the one before it extended, so their order
 * matters, and the first error ends the run.
 */
#include "libtarn/cr/resolve/chains_and_paths.h"

#include <utility>

#include "libtarn/cr/resolve/merged_paths.h"
#include "libtarn/cr/resolve/same_name_creates.h"

namespace libtarn {

base::Result<chainPaths> findChainPaths(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                        crChains& mergedChains, const writerInfo& currentWriter) {
  chainPaths result;
  TARN_ASSIGN_OR_RETURN(result.unmergedPaths, unmergedChains.getPaths(ctx, env.blocks, *env.log, env.nodeCache, false));
  TARN_ASSIGN_OR_RETURN(std::vector<path> joined,
                        findCreatedDirsToMerge(ctx, env, result.unmergedPaths, unmergedChains, mergedChains));
  if (!joined.empty()) {
    result.unmergedPaths.insert(result.unmergedPaths.end(), joined.begin(), joined.end());
    // Appending breaks the deepest-first order that chainPaths promises, so the list is sorted
    // again before resolveMergedPaths reads it.
    sortDeepestFirst(result.unmergedPaths);
  }
  TARN_ASSIGN_OR_RETURN(mergedPathsResult merged, resolveMergedPaths(ctx, env, result.unmergedPaths, unmergedChains,
                                                                     mergedChains, currentWriter));
  result.mergedPaths = std::move(merged.mergedPaths);
  result.recreateOps = std::move(merged.recreateOps);
  // Resolving can turn up further unmerged paths; they are added after the merged paths are found
  // and need the same sort.
  if (!merged.newUnmergedPaths.empty()) {
    result.unmergedPaths.insert(result.unmergedPaths.end(), merged.newUnmergedPaths.begin(),
                                merged.newUnmergedPaths.end());
    sortDeepestFirst(result.unmergedPaths);
  }
  return result;
}

}  // namespace libtarn
