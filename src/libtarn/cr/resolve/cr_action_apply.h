// What each conflict action does: to a private copy of the merged directory
// block (doAction), after choosing its source block (swapUnmergedBlock), and
// to the op chains of both sides so they describe the result (updateOps).
// The actions are the records of the ops' conflict checks; these dispatch on
// their kind.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/ops/cr_actions.h"

namespace libtarn {

using crActionList = std::vector<std::shared_ptr<crAction>>;

// Copies a file's whole block tree under `name`; the new top pointer.
using fileBlockDeepCopier =
    std::function<base::Result<BlockPointer>(const base::Context& ctx, const std::string& name,
                                             const BlockPointer& ptr)>;

struct blockSwap {
  bool swap = false;
  // With swap: the merged directory to read from, or zero for the merged copy.
  BlockPointer ptr;
};

base::Result<blockSwap> swapUnmergedBlock(crAction& action, const crChains& unmergedChains,
                                          const crChains& mergedChains, const DirBlock& unmergedBlock);

base::Error doAction(crAction& action, const base::Context& ctx, const fileBlockDeepCopier& unmergedCopier,
                     const fileBlockDeepCopier& mergedCopier, const DirBlock& source, DirBlock& merged);

base::Error updateOps(crAction& action, const BlockPointer& unmergedMostRecent,
                      const BlockPointer& mergedMostRecent, const DirBlock& unmergedBlock,
                      const DirBlock& mergedBlock, crChains& unmergedChains, crChains& mergedChains);

// Shared helpers.

// The ops with `oldName` renamed to `newName` in setattrs and creates
// (shallow copies), and in the rename records of renamed creates.
std::vector<OpPtr> fixupNamesInOps(const std::string& oldName, const std::string& newName,
                                   const std::vector<OpPtr>& ops, crChains& chains);
// Puts `ops` in front of the chain ending at `mostRecent`, making the chain
// when there is none.
// Moves the block references of an unmerged file's writes onto the create of
// its new name in `dirChain`.
void trackSyncPtrChangesInCreate(const BlockPointer& file, crChain& dirChain, const crChains& unmergedChains,
                                 const std::string& name);

base::Error prependOpsToChain(const BlockPointer& mostRecent, crChains& chains, const std::vector<OpPtr>& ops);

}  // namespace libtarn
