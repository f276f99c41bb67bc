// A block state for op chains held in maps: directory blocks by pointer and
// the indirect block infos of stored changes by the changes' pointer. Every
// read is counted; a set error fails every read.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/cr/chains/cr_chains.h"

namespace libtarn::testing {

class FakeChainsBlockState : public chainsBlockState {
 public:
  FolderBranch fb;
  std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>> dirs;
  std::unordered_map<BlockPointer, std::vector<BlockInfo>> indirect;
  base::Error failWith;
  int reads = 0;
  std::vector<path> indirectPaths;

  const FolderBranch& folderBranch() const override { return fb; }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context&, lockState*,
                                                                 const std::shared_ptr<const KeyMetadata>&,
                                                                 const path& file) override {
    ++reads;
    indirectPaths.push_back(file);
    if (failWith) return failWith;
    auto it = indirect.find(file.tailPointer());
    return it == indirect.end() ? std::vector<BlockInfo>{} : it->second;
  }
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context&, lockState*,
                                                                const std::shared_ptr<const KeyMetadata>&,
                                                                const BlockPointer& ptr, const BranchName&,
                                                                const path&) override {
    ++reads;
    if (failWith) return failWith;
    auto it = dirs.find(ptr);
    if (it == dirs.end()) return base::Errorf("no directory block %v", ptr);
    return it->second;
  }
  // Answers from `paths` (the empty path for any other pointer) and records
  // what was asked.
  std::unordered_map<BlockPointer, path> paths;
  struct Search {
    std::vector<BlockPointer> ptrs;
    std::unordered_set<BlockPointer> newPtrs;
    BlockPointer rootPtr;
  };
  std::vector<Search> searches;
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context&, std::shared_ptr<NodeCache>, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>&,
      const BlockPointer& rootPtr) override {
    searches.push_back({ptrs, newPtrs, rootPtr});
    if (failWith) return failWith;
    std::unordered_map<BlockPointer, path> out;
    for (const BlockPointer& ptr : ptrs) {
      auto it = paths.find(ptr);
      out[ptr] = it == paths.end() ? path{} : it->second;
    }
    return out;
  }
};

}  // namespace libtarn::testing
