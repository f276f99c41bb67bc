// The op chains' view of an engine's block state: each call forwards one to
// one, so chains built beside the engine (its edit history's) read the
// folder's blocks and tree as the engine does.
#pragma once

#include "libtarn/cr/chains/cr_chains.h"

namespace libtarn {

class folderBranchOps;

class fboChainsBlocks : public chainsBlockState {
 public:
  // `fbo` must outlive the view; its block state is looked up on each call,
  // so the view may be made while the engine is.
  explicit fboChainsBlocks(folderBranchOps& fbo) : fbo_(fbo) {}

  const FolderBranch& folderBranch() const override;
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx, lockState* lState,
                                                                 const std::shared_ptr<const KeyMetadata>& kmd,
                                                                 const path& file) override;
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                const std::shared_ptr<const KeyMetadata>& kmd,
                                                                const BlockPointer& ptr, const BranchName& branch,
                                                                const path& p) override;
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& rootPtr) override;

 private:
  folderBranchOps& fbo_;
};

}  // namespace libtarn
