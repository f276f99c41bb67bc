// The block state of a resolution run held in maps: directory blocks and
// indirect file block infos as the chains' fake holds them, paths in the
// newest trees by pointer, dirty entries and files by the entry's pointer.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/cr/chains/testing/fake_chains_block_state.h"
#include "libtarn/cr/chains/testing/fake_path_search.h"
#include "libtarn/cr/resolve/cr_run.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/errors/errors.h"

namespace libtarn::testing {

// Answers a resolution run's block lookups from memory that a test fills beforehand. Directory
// blocks, indirect infos and path searches are passed on to the nested fakes, while dirty entries
// and file copies are served from the maps here. A deep copy goes both into the caller's dirty
// cache and back into the file map, so a later copy can start from it. Copies are cached under the
// folder and branch of the chains' fake, the same ones folderBranch() reports.
class FakeCRBlockState : public crBlockState {
 public:
  FakeChainsBlockState chains;
  std::unordered_map<BlockPointer, DirEntry> entries;
  FakePathSearch search;
  // Files by top pointer; copies get pointers from seed 200 on.
  std::unordered_map<BlockPointer, std::shared_ptr<FileBlock>> files;
  // Being a uint8_t, it has seeds 200 to 255 for 56 copies per instance, then wraps to 0.
  uint8_t nextCopy = 200;

  const FolderBranch& folderBranch() const override { return chains.fb; }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx, lockState* lState,
                                                                 const std::shared_ptr<const KeyMetadata>& kmd,
                                                                 const path& file) override {
    return chains.GetIndirectFileBlockInfos(ctx, lState, kmd, file);
  }
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                const std::shared_ptr<const KeyMetadata>& kmd,
                                                                const BlockPointer& ptr, const BranchName& branch,
                                                                const path& p) override {
    return chains.GetDirBlockForReading(ctx, lState, kmd, ptr, branch, p);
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
    // The lookup goes by pointer alone; the path's name serves only the error for an entry the
    // test didn't set.
    if (it == entries.end()) return base::Error(NoSuchNameError(file.tailName()));
    return it->second;
  }
  base::Result<fileDeepCopy> DeepCopyFile(const base::Context&, lockState*, const std::shared_ptr<const KeyMetadata>&,
                                          const path& file, DirtyBlockCache& dirty, DataVer) override {
    auto it = files.find(file.tailPointer());
    // An unknown file yields an empty block, not an error, so a test need only fill in files whose
    // contents matter.
    std::shared_ptr<FileBlock> copy = it == files.end() ? std::make_shared<FileBlock>() : it->second->DeepCopy();
    fileDeepCopy result;
    // The seed is used up even if the Put below fails: the first call takes 200, the second 201.
    result.newTop = PointerTo(nextCopy++);
    TARN_RETURN_IF_ERROR(dirty.Put(chains.fb.Tlf, result.newTop, chains.fb.Branch, copy));
    // Recorded only after the cache accepted the block, so a failed Put leaves no entry here.
    files[result.newTop] = copy;
    return result;
  }
};

}  // namespace libtarn::testing
