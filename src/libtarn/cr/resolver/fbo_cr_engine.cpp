/*
 * Lets the standard conflict resolver work on a folder-branch engine by turning each request of
 * the resolver into a call on folderBranchOps. Control passes both ways: the engine calls the
 * wrapper at the end, which hands the call to the resolver, and the resolver's runs come back
 * through the engine view for block reads, metadata and the final write. The wrapper owns both the
 * view and the resolver, while the config and the engine are held by reference and must outlive
 * it. Shutdown has to come before the engine's parts are torn down, as it waits for the run in
 * progress.
 */
#include "libtarn/cr/resolver/fbo_cr_engine.h"

#include <mutex>
#include <utility>

#include "libtarn/blocks/block_puts.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/resolve/cr_run.h"
#include "libtarn/cr/resolver/conflict_resolver_standard.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/folder_branch_status.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/util/trace_logger.h"

namespace libtarn {
namespace {

// The run's reads of the engine's block state. The engine makes its block
// state after its resolver, so each call looks it up afresh.
class fboCRBlockState final : public crBlockState {
 public:
  // Stores the reference and calls nothing on it, as the engine has no block state yet when this
  // is built.
  explicit fboCRBlockState(folderBranchOps& fbo) : fbo_(fbo) {}

  const FolderBranch& folderBranch() const override { return fbo_.folderBranch(); }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx, lockState* lState,
                                                                 const std::shared_ptr<const KeyMetadata>& kmd,
                                                                 const path& file) override {
    return fbo_.blocks().GetIndirectFileBlockInfos(ctx, lState, kmd, file);
  }
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                const std::shared_ptr<const KeyMetadata>& kmd,
                                                                const BlockPointer& ptr, const BranchName& branch,
                                                                const path& p) override {
    return fbo_.blocks().GetDirBlockForReading(ctx, lState, kmd, ptr, branch, p);
  }
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& rootPtr) override {
    return fbo_.blocks().SearchForPaths(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
  }
  base::Result<DirEntry> GetDirtyEntry(const base::Context& ctx, lockState* lState,
                                       const std::shared_ptr<const KeyMetadata>& kmd, const path& file) override {
    return fbo_.blocks().GetDirtyEntry(ctx, lState, kmd, file);
  }
  base::Result<fileDeepCopy> DeepCopyFile(const base::Context& ctx, lockState* lState,
                                          const std::shared_ptr<const KeyMetadata>& kmd, const path& file,
                                          DirtyBlockCache& dirty, DataVer dataVersion) override {
    // The copy lives only as long as this call; the cache outlives it.
    std::shared_ptr<DirtyBlockCache> unowned(std::shared_ptr<void>(), &dirty);
    TARN_ASSIGN_OR_RETURN(fileData::DeepCopyResult copy,
                          fbo_.blocks().DeepCopyFile(ctx, lState, kmd, file, unowned, dataVersion));
    // The resolver gets just the new top pointer and the child pointers of the copy.
    return fileDeepCopy{copy.newTopPtr, std::move(copy.allChildPtrs)};
  }

 private:
  folderBranchOps& fbo_;
};

class fboCREngine final : public crEngine {
 public:
  fboCREngine(Config& config, folderBranchOps& fbo) : config_(config), fbo_(fbo), blocks_(fbo) {}

  const FolderBranch& folderBranch() const override { return fbo_.folderBranch(); }
  crBlockState& blocks() override { return blocks_; }
  std::shared_ptr<NodeCache> nodeCache() override { return fbo_.nodeCache(); }
  void blockUnmergedWrites(lockState* lState) override { fbo_.blockUnmergedWrites(lState); }
  void unblockUnmergedWrites(lockState* lState) override { fbo_.unblockUnmergedWrites(lState); }
  base::Error syncAll(const base::Context& ctx, lockState* lState, bool locked) override {
    // locked alone picks the method and nothing here checks it, so it must match what the caller
    // really holds. The same goes for the other methods that take it.
    return locked ? fbo_.syncAllLocked(ctx, lState, false) : fbo_.syncAllUnlocked(ctx, lState);
  }
  ImmutableRootMetadataPtr getTrustedHead(lockState* lState) override { return fbo_.getTrustedHead(lState); }
  base::Result<UnmergedUpdates> getUnmergedMDUpdates(const base::Context& ctx, lockState* lState,
                                                     bool locked) override {
    return locked ? fbo_.getUnmergedMDUpdatesLocked(ctx, lState) : fbo_.getUnmergedMDUpdates(ctx, lState);
  }
  base::Result<std::string> statusJSON(const base::Context& ctx) override {
    TARN_ASSIGN_OR_RETURN(folderBranchStatusKeeper::Status status, fbo_.status().getStatus(ctx, nullptr));
    // Serializes the inner status member, not the whole result of the status keeper.
    return ToJSON(status.status);
  }
  void setCRSummary(std::vector<crChainSummary> unmerged, std::vector<crChainSummary> merged) override {
    fbo_.status().setCRSummary(std::move(unmerged), std::move(merged));
  }
  base::Result<preparedUpdate> prepUpdateForPaths(
      const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
      const crChains& unmergedChains, const crChains& mergedChains, const ImmutableRootMetadataPtr& mostRecentUnmerged,
      const ImmutableRootMetadataPtr& mostRecentMerged, const resolvedPathMap& resolvedPaths, localBcacheMap& lbc,
      const fileBlockMap& newFileBlocks, std::shared_ptr<DirtyBlockCache> dirtyBcache) override {
    return prepper().prepUpdateForPaths(ctx, lState, md, unmergedChains, mergedChains, mostRecentUnmerged,
                                        mostRecentMerged, resolvedPaths, lbc, newFileBlocks, std::move(dirtyBcache),
                                        prepFolderCopyBehavior::prepFolderCopyIndirectFileBlocks);
  }
  base::Error putBlocks(const base::Context& ctx, const RootMetadata& md, const blockPutState& bps) override {
    return doBlockPuts(ctx, *config_.BlockServer(), *config_.BlockCache(), *config_.Reporter(),
                       traceLogger(fbo_.log()), traceLogger(fbo_.log()), md.TlfID(),
                       md.GetTlfHandle().GetCanonicalName(), bps)
        .error();
  }
  void cleanUpBlockState(const base::Context& ctx, const RootMetadata& md, const blockPutState& bps) override {
    // giveBackBlocks takes shared ownership, which a plain reference cannot give, so the metadata
    // is copied.
    fbo_.giveBackBlocks(ctx, std::make_shared<const RootMetadata>(md), bps);
  }
  base::Error finalizeResolution(const base::Context& ctx, lockState* lState, std::shared_ptr<RootMetadata> md,
                                 blockPutState* bps, const std::vector<OpPtr>& newOps,
                                 const std::vector<tarnblock::ID>& blocksToDelete, bool locked) override {
    // md is moved in both branches, but just one of them is evaluated, so it is handed over once.
    return locked ? fbo_.finalizeResolutionLocked(ctx, lState, std::move(md), bps, newOps, blocksToDelete)
                  : fbo_.finalizeResolution(ctx, lState, std::move(md), bps, newOps, blocksToDelete);
  }
  base::Error unstageAfterFailedResolution(const base::Context& ctx, lockState* lState) override {
    return fbo_.unstageAfterFailedResolution(ctx, lState);
  }

 private:
  // The resolver's own preparer over the engine's block state, made on
  // first use.
  folderUpdatePrepper& prepper() {
    // Concurrent first callers get the same preparer, and if making it throws, the next call tries
    // again. It cannot be made in the constructor, because the engine's block state does not exist
    // then. Once made, it keeps the block state found at that moment, unlike fboCRBlockState,
    // which asks the engine on each call.
    std::call_once(prepperOnce_, [this] {
      // Owns nothing, so destroying the preparer leaves the engine's block state alone.
      std::shared_ptr<fboBlockState> unowned(std::shared_ptr<void>(), &fbo_.blocks());
      prepper_ = std::make_unique<folderUpdatePrepper>(config_, fbo_.folderBranch(), unowned, fbo_.log());
    });
    return *prepper_;
  }

  Config& config_;
  folderBranchOps& fbo_;
  fboCRBlockState blocks_;
  std::once_flag prepperOnce_;
  std::unique_ptr<folderUpdatePrepper> prepper_;
};

// Owns the engine view its resolver works through.
class engineConflictResolver final : public ConflictResolver {
 public:
  engineConflictResolver(Config& config, folderBranchOps& fbo)
      : engine_(config, fbo), cr_(NewConflictResolver(config, engine_)) {}

  void Resolve(const base::Context& ctx, tarnmd::Revision unmerged, tarnmd::Revision merged) override {
    cr_->Resolve(ctx, unmerged, merged);
  }
  // Can return early with the error of ctx while a run is still going; Shutdown avoids this by
  // waiting without a deadline.
  base::Error Wait(const base::Context& ctx) override { return cr_->Wait(ctx); }
  void ForceCancel() override { cr_->ForceCancel(); }
  void BeginNewBranch() override { cr_->BeginNewBranch(); }
  void Shutdown() override {
    cr_->Shutdown();
    // Every run was cancelled; none may outlive the engine's parts.
    (void)cr_->Wait(base::Context::Background());
  }
  // Passes the request on and, unlike Shutdown, adds no wait for a run in progress.
  void Pause() override { cr_->Pause(); }
  void Restart(const base::Context& ctx) override { cr_->Restart(ctx); }

 private:
  // Must stay declared before cr_: members are built in this order and cr_ is given a reference to
  // engine_. Destruction goes the other way, so the resolver is let go first.
  fboCREngine engine_;
  std::shared_ptr<ConflictResolverStandard> cr_;
};

}  // namespace

std::shared_ptr<ConflictResolver> NewEngineConflictResolver(Config& config, folderBranchOps& fbo) {
  // Both references are kept, not copied, so config and fbo must live longer than the returned
  // resolver.
  return std::make_shared<engineConflictResolver>(config, fbo);
}

}  // namespace libtarn
