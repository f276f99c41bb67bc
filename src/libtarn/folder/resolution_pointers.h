// The pointer rewriting of a revision prepared for several paths at once:
// its ops were recorded against the pointers the nodes had then, the new
// revision holds new blocks for all of them, so every op must name the block
// the revision actually holds before other devices replay it.
#pragma once

#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/ops/op.h"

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
