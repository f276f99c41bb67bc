// Renames that clash across the two sides: forks of entries renamed on one
// side and changed on both, cycles a move would make in the merged tree,
// and entries renamed differently on both sides.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/resolve/cr_run.h"

namespace libtarn {

// Rewrites the chains so the action phase can apply both sides; the
// unmerged paths to add. Adds merged paths.
base::Result<std::vector<path>> fixRenameConflicts(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                                   crChains& mergedChains, mergedPathMap& mergedPaths);

// Turns the arrival create of `entry`'s unmerged rename into a symbolic link
// to `symPath` (a directory) or a forced copy, and reverses the rename in the
// merged chains unless the merged side renamed the entry too.
base::Error convertCreateIntoSymlinkOrCopy(const base::Context& ctx, crRunEnv& env, const BlockPointer& entry,
                                           const renameInfo& info, crChain& newParentChain,
                                           crChains& unmergedChains, crChains& mergedChains,
                                           const std::string& symPath);

// Both chains exist and both write the entry, or both change its attributes.
bool crConflictCheckQuick(const crChain* unmerged, const crChain* merged);

}  // namespace libtarn
