#include "libtarn/blocks/block_put_state.h"

#include <unordered_set>

#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

void blockPutState::addNewBlock(const BlockPointer& blockPtr, std::shared_ptr<const Block> block,
                                ReadyBlockData readyBlockData, std::function<base::Error()> syncedCb) {
  blockStates.push_back(blockState{blockPtr, std::move(block), std::move(readyBlockData), std::move(syncedCb), {}});
}

void blockPutState::removeOtherBps(const blockPutState& other) {
  if (other.blockStates.empty()) return;
  std::unordered_set<BlockPointer> others;
  for (const blockState& bs : other.blockStates) others.insert(bs.blockPtr);
  std::erase_if(blockStates, [&](const blockState& bs) { return others.count(bs.blockPtr) > 0; });
}

base::Error finalizeBlocks(BlockCache& cache, const tlf::ID& tlfID, const blockPutState* bps) {
  if (bps == nullptr) return {};
  for (const blockState& bs : bps->blockStates) {
    if (!bs.blockPtr.GetRefNonce().IsZero()) continue;
    // A block that replaces one still cached is in use, as read blocks are;
    // any other is new data, kept only within the written blocks' share.
    const bool replacesCached = bs.oldPtr.IsValid() && cache.Get(bs.oldPtr).ok();
    base::Error err = replacesCached ? cache.Put(bs.blockPtr, tlfID, bs.block, BlockCacheLifetime::Transient)
                                     : cache.PutWritten(bs.blockPtr, tlfID, bs.block);
    // The blocks are on the servers already; a cache with no room left (a
    // sync bigger than the whole cache fills it with its own blocks) only
    // means they are read back from there.
    if (err && !base::isType<cachePutCacheFullError>(err)) return err;
  }
  return {};
}

void unfinalizeBlocks(BlockCache& cache, const tlf::ID& tlfID, const blockPutState* bps) {
  if (bps == nullptr) return;
  for (const blockState& bs : bps->blockStates) {
    if (!bs.blockPtr.GetRefNonce().IsZero() || !bs.block) continue;
    (void)cache.DeleteTransient(bs.blockPtr, tlfID);
    const auto* fb = dynamic_cast<const FileBlock*>(bs.block.get());
    if (fb != nullptr && !fb->IsInd) (void)cache.DeleteKnownPtr(tlfID, *fb);
  }
}

}  // namespace libtarn
