// blockPutState: the blocks one revision needs on the block server, in the
// order they were readied, between the steps that ready them and the put
// that sends them. It belongs to the one update that builds it (under the
// folder's metadata-writer lock) and has no lock of its own; the parallel
// put tasks only read it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "libtarn/data/block_pointer.h"
#include "tlf/id.h"

namespace libtarn {

class Block;
class BlockCache;

struct blockState {
  // Where the block goes, with its reference context.
  BlockPointer blockPtr;
  // The plaintext block; absent for a new reference to an existing block.
  std::shared_ptr<const Block> block;
  ReadyBlockData readyBlockData;
  // Run right after the block's put succeeded; its error fails the put.
  std::function<base::Error()> syncedCb;
  // The block this one replaces; zero for a new block.
  BlockPointer oldPtr;
};

class blockPutState {
 public:
  blockPutState() = default;
  // Room for `capacity` blocks.
  explicit blockPutState(size_t capacity) { blockStates.reserve(capacity); }

  // Appends a block that replaces none.
  void addNewBlock(const BlockPointer& blockPtr, std::shared_ptr<const Block> block, ReadyBlockData readyBlockData,
                   std::function<base::Error()> syncedCb);
  // Drops every entry whose pointer (all of it) is one of `other`'s; the
  // rest keep their order.
  void removeOtherBps(const blockPutState& other);
  // A new state with a copy of the list.
  blockPutState DeepCopy() const { return *this; }

  std::vector<blockState> blockStates;
};

// Puts each new block of the state (a pointer with the zero reference nonce:
// the first reference to its block) into the clean cache for the folder,
// in order, to be kept while there is room. A block that finds the cache
// full is left out; any other cache error stops it. An absent state
// succeeds at once.
base::Error finalizeBlocks(BlockCache& cache, const tlf::ID& tlfID, const blockPutState* bps);

// Takes back what finalizeBlocks cached for a revision that was never
// written. Its blocks may stay dirty and change in place (a file's top
// block, a directory's), so neither the clean cache nor the known-pointer
// table may keep them under pointers whose server copies hold the old
// bytes. Every entry is tried; cache errors only lose the caching.
void unfinalizeBlocks(BlockCache& cache, const tlf::ID& tlfID, const blockPutState* bps);

}  // namespace libtarn
