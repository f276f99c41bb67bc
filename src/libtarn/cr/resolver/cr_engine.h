// What the conflict resolver asks of the folder-branch engine that owns it.
// The engine implements it; the resolver holds it by reference and never
// outlives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/md/md_fwd.h"
#include "libtarn/md/md_range.h"
#include "libtarn/ops/op.h"
#include "tarnblock/id.h"

namespace libtarn {

class NodeCache;
class blockPutState;
class crBlockState;
class crChains;
struct crChainSummary;

class crEngine {
 public:
  virtual ~crEngine() = default;
  virtual const FolderBranch& folderBranch() const = 0;

  // The run's view of the folder's block state, and the engine's node cache.
  virtual crBlockState& blocks() = 0;
  virtual std::shared_ptr<NodeCache> nodeCache() = 0;

  // Holding the metadata-writer lock keeps the engine's own writes out.
  virtual void blockUnmergedWrites(lockState* lState) = 0;
  virtual void unblockUnmergedWrites(lockState* lState) = 0;
  // Flushes every dirty file and directory; `locked`: the caller holds the
  // metadata-writer lock.
  virtual base::Error syncAll(const base::Context& ctx, lockState* lState, bool locked) = 0;
  // Null unless the head is trusted.
  virtual ImmutableRootMetadataPtr getTrustedHead(lockState* lState) = 0;
  virtual base::Result<UnmergedUpdates> getUnmergedMDUpdates(const base::Context& ctx, lockState* lState,
                                                             bool locked) = 0;

  // The folder status as JSON, and the conflict summaries it shows.
  virtual base::Result<std::string> statusJSON(const base::Context& ctx) = 0;
  virtual void setCRSummary(std::vector<crChainSummary> unmerged, std::vector<crChainSummary> merged) = 0;

  // Readies the resolved revision's changed blocks with the resolver's own
  // update preparer.
  virtual base::Result<preparedUpdate> prepUpdateForPaths(
      const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
      const crChains& unmergedChains, const crChains& mergedChains, const ImmutableRootMetadataPtr& mostRecentUnmerged,
      const ImmutableRootMetadataPtr& mostRecentMerged, const resolvedPathMap& resolvedPaths, localBcacheMap& lbc,
      const fileBlockMap& newFileBlocks, std::shared_ptr<DirtyBlockCache> dirtyBcache) = 0;
  // Puts the blocks of the resolved revision.
  virtual base::Error putBlocks(const base::Context& ctx, const RootMetadata& md, const blockPutState& bps) = 0;
  // Gives back the blocks put for a revision that was never written: the
  // journal drops them at once, the block manager deletes them from the
  // servers.
  virtual void cleanUpBlockState(const base::Context& ctx, const RootMetadata& md, const blockPutState& bps) = 0;
  // Writes `md` as the branch's resolution and switches to the master
  // branch; `locked`: the caller holds the metadata-writer lock.
  virtual base::Error finalizeResolution(const base::Context& ctx, lockState* lState, std::shared_ptr<RootMetadata> md,
                                         blockPutState* bps, const std::vector<OpPtr>& newOps,
                                         const std::vector<tarnblock::ID>& blocksToDelete, bool locked) = 0;
  virtual base::Error unstageAfterFailedResolution(const base::Context& ctx, lockState* lState) = 0;
};

}  // namespace libtarn
