// Op chains: a list of revisions turned into one chain of ops per changed
// file or directory, keyed both by the node's pointer before the first
// revision (its original) and after the last (its most recent). Conflict
// resolution compares the chains of its two branches; the engine builds them
// over the revision it is about to write to rewrite that revision's pointers.
// A crChains belongs to one task and has no lock.
#pragma once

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
#include "libtarn/data/write_range.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/locks/leveled_mutex.h"
#include "libtarn/md/private_metadata.h"
#include "libtarn/ops/op.h"

namespace logger {
class Logger;
}  // namespace logger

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
struct crChainSummary;

// What finding the chains' paths asks of the folder's block state: the path
// of each pointer in the newest tree, the empty path for one it cannot reach.
class chainsPathSearch {
 public:
  virtual ~chainsPathSearch() = default;
  virtual base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& rootPtr) = 0;
};

// What the chains read of the folder's block state: the indirect blocks of a
// revision's stored changes, and a parent directory while telling files from
// directories.
class chainsBlockState : public chainsPathSearch {
 public:
  virtual ~chainsBlockState() = default;

  virtual const FolderBranch& folderBranch() const = 0;
  virtual base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(
      const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd,
      const path& file) = 0;
  virtual base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(
      const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& ptr, const BranchName& branch, const path& p) = 0;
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

  // The writes of a file chain's syncs merged in order; none for a directory.
  std::vector<WriteRange> getCollapsedWriteRange() const;
  void removeSyncOps();
  bool hasSyncOp() const;
  bool hasSetAttrOp() const;
};


// Paths of chains, deepest (most nodes) first; equal lengths in no order.
void sortDeepestFirst(std::vector<path>& paths);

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
  // one) as their encoding holds them, stamps them and adds each to its
  // chain.
  base::Error addOps(const PrivateMetadata& privateMD, const writerInfo& winfo, base::Time localTimestamp);
  base::Error makeChainForOp(const OpPtr& o);
  // Appends `o` to the chain whose most recent pointer is `ptr`.
  base::Error addOp(const BlockPointer& ptr, const OpPtr& o);

  // Chain lookups: the original of a most recent pointer and back. The
  // OrSame forms answer the pointer itself when no chain has it.
  base::Result<BlockPointer> originalFromMostRecent(const BlockPointer& ptr) const;
  BlockPointer originalFromMostRecentOrSame(const BlockPointer& ptr) const;
  base::Result<BlockPointer> mostRecentFromOriginal(const BlockPointer& original) const;
  BlockPointer mostRecentFromOriginalOrSame(const BlockPointer& original) const;
  std::shared_ptr<crChain> chainByOriginal(const BlockPointer& original) const;
  std::shared_ptr<crChain> chainByMostRecent(const BlockPointer& ptr) const { return chainEndingAt(ptr); }

  // The paths of the chains' nodes in the newest tree, deepest first; sets
  // every found chain's ops' final paths and drops the chains whose nodes
  // are gone. Nodes created inside the revisions only with includeCreated.
  base::Result<std::vector<path>> getPaths(const base::Context& ctx, chainsPathSearch& blocks,
                                           logger::Logger& log, std::shared_ptr<NodeCache> cache,
                                           bool includeCreated);
  // One summary per chain, in map order.
  std::vector<crChainSummary> summary(NodeCache& cache) const;
  // Moves a chain to another original, with its marks.
  base::Error changeOriginal(const BlockPointer& oldOriginal, const BlockPointer& newOriginal);
  // A copy of `o` whose before-pointers are the originals before these
  // revisions. A GC op comes back itself; rekey and resolution ops give null.
  OpPtr copyOpAndRevertUnrefsToOriginals(const OpPtr& o) const;
  // Adds an op made during a resolution as if made on the node at `target`.
  base::Error makeChainForNewOp(const BlockPointer& target, const OpPtr& o);
  // The same with `update`, one of the op's own updates, pointed from the
  // target to its before-pointer while the chain is made; restored after.
  base::Error makeChainForNewOpWithUpdate(const BlockPointer& target, const OpPtr& o, blockUpdate& update);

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
