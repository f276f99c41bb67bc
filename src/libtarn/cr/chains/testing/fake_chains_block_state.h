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
};

}  // namespace libtarn::testing
