// Op chains: a list of revisions turned into one chain of ops per changed
// file or directory, keyed both by the node's pointer before the first
// revision (its original) and after the last (its most recent). Conflict
// resolution compares the chains of its two branches; the engine builds them
// over the revision it is about to write to rewrite that revision's pointers.
// A crChains belongs to one task and has no lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "libtarn/cr/chains/chain_metadata.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/data/path.h"
#include "libtarn/locks/leveled_mutex.h"
#include "libtarn/md/key_metadata.h"
#include "libtarn/md/private_metadata.h"
#include "libtarn/ops/op.h"

namespace tarncodec {
class Codec;
}  // namespace tarncodec

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class DirBlock;
class NodeCache;
class renameOp;

// What the chains read of the folder's block state: the indirect blocks of a
// revision's stored changes, and a parent directory while telling files from
// directories.
class chainsBlockState {
 public:
  virtual ~chainsBlockState() = default;

  virtual const FolderBranch& folderBranch() const = 0;
  virtual base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(
      const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd,
      const path& file) = 0;
  virtual base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(
      const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& ptr, const BranchName& branch, const path& p) = 0;
  // For every pointer asked for, its path under `rootPtr` in `cache`, or the
  // empty path when none of `newPtrs` leads to it.
  virtual base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& rootPtr) = 0;
};

using BlockPointerSet = std::unordered_set<BlockPointer>;

class crChains;

// The ops of one node, oldest first.
struct crChain {
  std::vector<OpPtr> ops;
  BlockPointer original;
  BlockPointer mostRecent;
  // Set by identifyType; a directory until then.
  bool file = false;

  // Merges the chain's syncs into its last one and drops creates and removes
  // that cancel out; the pointers the resolution must unreference.
  std::vector<BlockPointer> collapse(const BlockPointerSet& createdOriginals,
                                     const std::unordered_map<BlockPointer, BlockPointer>& originals);
  // Tells a file chain from a directory chain, reading the parent directory
  // when the ops alone cannot tell.
  base::Error identifyType(const base::Context& ctx, chainsBlockState& blocks,
                           const std::shared_ptr<const KeyMetadata>& kmd, const crChains& chains);
};

struct renameInfo {
  BlockPointer originalOldParent;
  std::string oldName;
  BlockPointer originalNewParent;
  std::string newName;

  std::string String() const;
  friend bool operator==(const renameInfo&, const renameInfo&) = default;
};

struct mostRecentChainMetadataInfo {
  std::shared_ptr<const KeyMetadata> kmd;
  BlockInfo rootInfo;
};

class crChains {
 public:
  std::unordered_map<BlockPointer, std::shared_ptr<crChain>> byOriginal;
  std::unordered_map<BlockPointer, std::shared_ptr<crChain>> byMostRecent;
  BlockPointer originalRoot;
  BlockPointerSet deletedOriginals;
  BlockPointerSet createdOriginals;
  std::unordered_map<BlockPointer, renameInfo> renamedOriginals;
  BlockPointerSet blockChangePointers;
  BlockPointerSet toUnrefPointers;
  BlockPointerSet doNotUnrefPointers;
  mostRecentChainMetadataInfo mostRecentChainMDInfo;
  std::unordered_map<BlockPointer, BlockPointer> originals;
  std::vector<OpPtr> resOps;

  // Copies the revision's ops (those of its stored changes block when it has
  // one) through the codec, stamps them and adds each to its chain.
  base::Error addOps(const tarncodec::Codec& codec, const PrivateMetadata& privateMD, const writerInfo& winfo,
                     base::Time localTimestamp);
  base::Error makeChainForOp(const OpPtr& o);
  // Appends `o` to the chain whose most recent pointer is `ptr`.
  base::Error addOp(const BlockPointer& ptr, const OpPtr& o);
  // Where each chain's node is in the newest tree, deepest first. Every op of
  // a chain found gets its path as final path; a chain whose node cannot be
  // reached is dropped. Chains of deleted nodes, and of created ones unless
  // `includeCreated`, are not looked up.
  base::Result<std::vector<path>> getPaths(const base::Context& ctx, chainsBlockState& blocks, logger::Logger& log,
                                           std::shared_ptr<NodeCache> nodeCache, bool includeCreated);

 private:
  std::shared_ptr<crChain> chainEndingAt(const BlockPointer& ptr) const;
  base::Error makeChainForRename(const renameOp& ro);
};

// `mds` oldest first, never empty.
base::Result<std::unique_ptr<crChains>> newCRChains(const base::Context& ctx, const tarncodec::Codec& codec,
                                                    const std::vector<chainMetadataPtr>& mds,
                                                    chainsBlockState& blocks, bool identifyTypes);
base::Result<std::unique_ptr<crChains>> newCRChainsForIRMDs(const base::Context& ctx,
                                                            const tarncodec::Codec& codec,
                                                            const std::vector<ImmutableRootMetadataPtr>& irmds,
                                                            chainsBlockState& blocks, bool identifyTypes);

}  // namespace libtarn
