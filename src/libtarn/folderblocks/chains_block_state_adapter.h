// The op chains' view of a folder's block state, served by its
// folderBlockOps: each call forwards one to one.
#pragma once

#include "libtarn/cr/chains/cr_chains.h"

namespace libtarn {

// A declaration is enough because the class below keeps just a reference; the source file includes
// the full type.
class folderBlockOps;

// Lets code written against chainsBlockState work on a live folder without depending on
// folderBlockOps.
class chainsBlockStateAdapter : public chainsBlockState {
 public:
  // `blocks` must outlive the adapter.
  explicit chainsBlockStateAdapter(folderBlockOps& blocks) : blocks_(blocks) {}

  const FolderBranch& folderBranch() const override;
  // A direct file has no indirect blocks and gives an empty list, not an error.
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx, lockState* lState,
                                                                 const std::shared_ptr<const KeyMetadata>& kmd,
                                                                 const path& file) override;
  // The block may be shared with the caches, so the caller must not change it.
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                const std::shared_ptr<const KeyMetadata>& kmd,
                                                                const BlockPointer& ptr, const BranchName& branch,
                                                                const path& p) override;
  // A pointer for which no node is found maps to an empty path, so callers have to check each path
  // before use.
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& rootPtr) override;

 private:
  // Not owned. Being a reference, it cannot be pointed at another folder later.
  folderBlockOps& blocks_;
};

}  // namespace libtarn
