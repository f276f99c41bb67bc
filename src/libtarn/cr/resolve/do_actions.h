// Carries out the actions on private copies of the merged directory blocks
// and lets each action rewrite both sides' ops to match.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/resolve/compute_actions.h"
#include "libtarn/cr/resolve/cr_run.h"

namespace libtarn {

class DirtyBlockCache;

// The run's copies of directory blocks, by the pointer each was read at.
using localBcache = std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>>;
// The top blocks of the files copied in the run: by the merged directory the
// copy lands in, then by name.
using fileBlockMap = std::unordered_map<BlockPointer, std::map<std::string, std::shared_ptr<FileBlock>>>;

base::Error doActions(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains, crChains& mergedChains,
                      const std::vector<path>& unmergedPaths, const mergedPathMap& mergedPaths,
                      const crActionMap& actionMap, localBcache& lbc, fileBlockMap& newFileBlocks,
                      DirtyBlockCache& dirty);

// The run's copy of the directory at the end of `dir`, read once.
base::Result<std::shared_ptr<DirBlock>> fetchDirBlockCopy(const base::Context& ctx, crRunEnv& env,
                                                          const std::shared_ptr<const KeyMetadata>& kmd,
                                                          const path& dir, localBcache& lbc);

// Copies the file `name` (at `ptr` under `parent`) into `dirty`; the new top
// pointer.
base::Result<BlockPointer> makeFileBlockDeepCopy(const base::Context& ctx, crRunEnv& env, crChains& chains,
                                                 const BlockPointer& mergedDir, const path& parent,
                                                 const std::string& name, const BlockPointer& ptr,
                                                 fileBlockMap& newFileBlocks, DirtyBlockCache& dirty);

}  // namespace libtarn
