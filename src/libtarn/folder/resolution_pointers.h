// The pointer rewriting of a revision prepared for several paths at once:
// its ops were recorded against the pointers the nodes had then, the new
// revision holds new blocks for all of them, so every op must name the block
// the revision actually holds before other devices replay it.
#pragma once

#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/ops/op.h"
#include "tarnblock/id.h"

namespace libtarn {

using pointerUpdates = std::unordered_map<BlockPointer, BlockPointer>;

// Adds `ptr` to the unrefs of the list's last op when that is a resolutionOp,
// else of a new one appended to it; nothing when `doNotUnref` holds a pointer
// to the same block. `ops` must not be empty.
void addUnrefToFinalResOp(opsList& ops, const BlockPointer& ptr, const BlockPointerSet& doNotUnref);

// Makes every entry of a chain of updates a->b->c->d name the chain's end
// (a->d) and drops the inner keys, whatever the map's order. A cycle keeps
// its entries as they are.
void consolidatePointerUpdates(pointerUpdates& updates);

// Rewrites the pointers of `ops` in place through `updates` and the chains'
// most recent and original pointers; the result holds them after one empty
// first slot, which the caller fills.
base::Result<opsList> fixOpPointersForUpdate(const opsList& ops, const pointerUpdates& updates,
                                             const crChains& chains);

}  // namespace libtarn

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

// Builds the pointer-update map of a several-path revision whose last op is
// its resolutionOp: fixes that op's updates, rewrites the other ops and
// gathers the unrefs owed for nodes deleted only on the unmerged branch and
// for earlier resolution attempts. `ops` becomes the rewritten list with the
// resolutionOp first; `newBlocks` are the pointers of the revision's puts.
base::Result<pointerUpdates> updateResolutionPointers(const base::Context& ctx, logger::Logger& log, opsList& ops,
                                                      const crChains& unmerged, const crChains& merged,
                                                      const BlockPointerSet& newBlocks);

// After the byte accounting: moves the earlier resolution attempts' refs of
// stored op changes not being deleted, and all their unrefs, to the final
// resolutionOp of `ops`.
void unrefEarlierResolutionOps(const base::Context& ctx, logger::Logger& log, opsList& ops,
                               const crChains& unmerged, const std::vector<tarnblock::ID>& deletedIDs);

}  // namespace libtarn
