// Entries both sides created under one name in one directory: joined where
// that is safe, so the unmerged changes inside them land in the merged entry.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/resolve/cr_run.h"

namespace libtarn {

// The paths of the joined entries, to add to the unmerged paths.
base::Result<std::vector<path>> findCreatedDirsToMerge(const base::Context& ctx, crRunEnv& env,
                                                       const std::vector<path>& unmergedPaths,
                                                       crChains& unmergedChains, crChains& mergedChains);

base::Result<std::vector<path>> checkPathForMerge(const base::Context& ctx, crRunEnv& env, crChain& unmergedChain,
                                                  const path& unmergedPath, crChains& unmergedChains,
                                                  crChains& mergedChains);

// Whether the writes of the two created files conflict; when they do not,
// the syncs of one side may be removed.
bool createdFileWithConflictingWrite(crChains& unmergedChains, crChains& mergedChains,
                                     const BlockPointer& unmergedOriginal, const BlockPointer& mergedOriginal);

}  // namespace libtarn
