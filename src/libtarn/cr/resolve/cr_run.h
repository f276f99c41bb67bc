// What one resolution run works with besides its chains: the folder's block
// state as the run reads it, the engine's node cache, the renamer and the
// run's logger. The phases take it by reference; it outlives the run.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/data/path.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class ConflictRenamer;
class DirtyBlockCache;
class NodeCache;

// A file's block tree copied into a dirty block cache.
struct fileDeepCopy {
  BlockPointer newTop;
  std::vector<BlockPointer> childPtrs;
};

// The block reads of a run: those of the chains, the path search, and the
// entry of a node as the folder's dirty state shows it.
class crBlockState : public chainsBlockState {
 public:
  virtual base::Result<DirEntry> GetDirtyEntry(const base::Context& ctx, lockState* lState,
                                               const std::shared_ptr<const KeyMetadata>& kmd, const path& file) = 0;
  // Copies every block of the file at `file` under new pointers into `dirty`.
  virtual base::Result<fileDeepCopy> DeepCopyFile(const base::Context& ctx, lockState* lState,
                                                  const std::shared_ptr<const KeyMetadata>& kmd, const path& file,
                                                  DirtyBlockCache& dirty, DataVer dataVersion) = 0;
};

struct crRunEnv {
  crBlockState& blocks;
  std::shared_ptr<logger::Logger> log;
  // The engine's node cache, for the unmerged side's paths.
  std::shared_ptr<NodeCache> nodeCache;
  ConflictRenamer& renamer;
  lockState* lState = nullptr;
  DataVer dataVersion = 0;

  const FolderBranch& folderBranch() const { return blocks.folderBranch(); }
};

// From an unmerged most recent pointer to where its node lives (or will be
// recreated) in the merged tree.
using mergedPathMap = std::unordered_map<BlockPointer, path>;

}  // namespace libtarn
