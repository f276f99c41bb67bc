// The part of a run's first phase that works on chains already built: the
// unmerged paths, same-name creates joined, and the merged paths.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/resolve/cr_run.h"
#include "libtarn/ops/create_op.h"

namespace libtarn {

struct chainPaths {
  // Deepest first.
  std::vector<path> unmergedPaths;
  mergedPathMap mergedPaths;
  std::vector<std::shared_ptr<createOp>> recreateOps;
};

base::Result<chainPaths> findChainPaths(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                        crChains& mergedChains, const writerInfo& currentWriter);

}  // namespace libtarn
