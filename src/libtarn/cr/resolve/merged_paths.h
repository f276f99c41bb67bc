// Where every unmerged change lands in the merged tree, with create ops for
// the nodes the merged side deleted and the unmerged changes still need.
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

struct mergedPathsResult {
  mergedPathMap mergedPaths;
  // Parents before children, one per (parent original, name).
  std::vector<std::shared_ptr<createOp>> recreateOps;
  // Paths of unmerged directories that were deleted there but changed on
  // both sides.
  std::vector<path> newUnmergedPaths;
};

base::Result<mergedPathsResult> resolveMergedPaths(const base::Context& ctx, crRunEnv& env,
                                                   const std::vector<path>& unmergedPaths, crChains& unmergedChains,
                                                   crChains& mergedChains, const writerInfo& currentWriter);

struct mergedPathTail {
  path tail;
  // The merged node the tail hangs under; zero when none was found.
  BlockPointer mergedMostRecent;
  std::vector<std::shared_ptr<createOp>> recreateOps;
};

base::Result<mergedPathTail> resolveMergedPathTail(const base::Context& ctx, crRunEnv& env,
                                                   const path& unmergedPath, crChains& unmergedChains,
                                                   crChains& mergedChains, const writerInfo& currentWriter);

// Adds the indirect child blocks of the file at `file` to o's refs.
base::Error addChildBlocksIfIndirectFile(const base::Context& ctx, crRunEnv& env, const crChains& unmergedChains,
                                         const path& file, op& o);

}  // namespace libtarn
