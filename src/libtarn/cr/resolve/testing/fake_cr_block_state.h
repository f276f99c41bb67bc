// The block state of a resolution run held in maps: directory blocks and
// indirect file block infos by pointer, paths in the newest trees by
// pointer, and dirty entries by the entry's pointer. Remembers the searches.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/cr/chains/testing/fake_path_search.h"
#include "libtarn/cr/resolve/cr_run.h"
#include "libtarn/errors/errors.h"

namespace libtarn::testing {

class FakeCRBlockState : public crBlockState {
 public:
  FolderBranch fb;
  std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>> dirs;
  std::unordered_map<BlockPointer, std::vector<BlockInfo>> indirect;
  std::unordered_map<BlockPointer, DirEntry> entries;
  FakePathSearch search;
  // Files by top pointer; copies get pointers from seed 200 on.
  std::unordered_map<BlockPointer, std::shared_ptr<FileBlock>> files;
  uint8_t nextCopy = 200;

  const FolderBranch& folderBranch() const override { return fb; }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context&, lockState*,
                                                                 const std::shared_ptr<const KeyMetadata>&,
                                                                 const path& file) override {
    auto it = indirect.find(file.tailPointer());
    return it == indirect.end() ? std::vector<BlockInfo>{} : it->second;
  }
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context&, lockState*,
                                                                const std::shared_ptr<const KeyMetadata>&,
                                                                const BlockPointer& ptr, const BranchName&,
                                                                const path&) override {
    auto it = dirs.find(ptr);
    if (it == dirs.end()) return base::Errorf("no directory block %v", ptr);
    return it->second;
  }
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& rootPtr) override {
    return search.SearchForPaths(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
  }
  base::Result<DirEntry> GetDirtyEntry(const base::Context&, lockState*, const std::shared_ptr<const KeyMetadata>&,
                                       const path& file) override {
    auto it = entries.find(file.tailPointer());
    if (it == entries.end()) return base::Error(NoSuchNameError(file.tailName()));
    return it->second;
  }
  base::Result<fileDeepCopy> DeepCopyFile(const base::Context&, lockState*, const std::shared_ptr<const KeyMetadata>&,
                                          const path& file, DirtyBlockCache& dirty, DataVer) override {
    auto it = files.find(file.tailPointer());
    std::shared_ptr<FileBlock> copy = it == files.end() ? std::make_shared<FileBlock>() : it->second->DeepCopy();
    fileDeepCopy result;
    result.newTop = PointerTo(nextCopy++);
    TARN_RETURN_IF_ERROR(dirty.Put(fb.Tlf, result.newTop, fb.Branch, copy));
    files[result.newTop] = copy;
    return result;
  }
};

}  // namespace libtarn::testing
