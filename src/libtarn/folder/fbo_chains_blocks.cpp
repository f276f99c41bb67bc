/*
 * Passes each question of the op chains on to the engine, adding no lock, cache or error handling
 * of its own. The bodies stand here because they need the full folderBranchOps type, which the
 * header only declares.
 */
#include "libtarn/folder/fbo_chains_blocks.h"

#include <utility>

#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

const FolderBranch& fboChainsBlocks::folderBranch() const { return fbo_.folderBranch(); }

// The caller's lockState goes along unchanged, so the block state sees the locks the caller
// already holds.
base::Result<std::vector<BlockInfo>> fboChainsBlocks::GetIndirectFileBlockInfos(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd, const path& file) {
  return fbo_.blocks().GetIndirectFileBlockInfos(ctx, lState, kmd, file);
}

base::Result<std::shared_ptr<DirBlock>> fboChainsBlocks::GetDirBlockForReading(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd,
    const BlockPointer& ptr, const BranchName& branch, const path& p) {
  return fbo_.blocks().GetDirBlockForReading(ctx, lState, kmd, ptr, branch, p);
}

// `cache` arrives by value and is moved on, which saves a second reference count.
base::Result<std::unordered_map<BlockPointer, path>> fboChainsBlocks::SearchForPaths(
    const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
    const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
    const BlockPointer& rootPtr) {
  return fbo_.blocks().SearchForPaths(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
}

}  // namespace libtarn
