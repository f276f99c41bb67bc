/*
 * Hands the op chains' block queries to the folder's folderBlockOps and returns its answers
 * unchanged. No lock is taken here: the caller's lock state is passed along where the call has
 * one, and folderBlockOps does the locking.
 */
#include "libtarn/folderblocks/chains_block_state_adapter.h"

#include "libtarn/folderblocks/folder_block_ops.h"

namespace libtarn {

// The reference points into the folderBlockOps, so it is valid only as long as that object.
const FolderBranch& chainsBlockStateAdapter::folderBranch() const { return blocks_.folderBranch(); }

base::Result<std::vector<BlockInfo>> chainsBlockStateAdapter::GetIndirectFileBlockInfos(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd, const path& file) {
  return blocks_.GetIndirectFileBlockInfos(ctx, lState, kmd, file);
}

base::Result<std::shared_ptr<DirBlock>> chainsBlockStateAdapter::GetDirBlockForReading(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd,
    const BlockPointer& ptr, const BranchName& branch, const path& p) {
  return blocks_.GetDirBlockForReading(ctx, lState, kmd, ptr, branch, p);
}

base::Result<std::unordered_map<BlockPointer, path>> chainsBlockStateAdapter::SearchForPaths(
    const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
    const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
    const BlockPointer& rootPtr) {
  // `cache` came by value, so moving it on saves a reference count change.
  return blocks_.SearchForPaths(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
}

}  // namespace libtarn
