// One revision for a whole batch of changed paths, shared by the engine's
// sync (its batch made to look like a resolution against the head) and by
// conflict resolution.
#include <string>

#include "libtarn/blocks/bsplitter.h"
#include "libtarn/config/config.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/vevuv/charged_to.h"
#include "logger/logger.h"

namespace libtarn {

void folderUpdatePrepper::prepSquash(RootMetadata& md, const crChains& unmergedChains) {
  static_cast<BlockInfo&>(md.Data().Dir) = unmergedChains.mostRecentChainMDInfo.rootInfo;
  op& res = *md.Data().Changes.Ops.back();
  for (const auto& [original, chain] : unmergedChains.byOriginal) {
    if (unmergedChains.createdOriginals.contains(original) || unmergedChains.deletedOriginals.contains(original) ||
        chain->mostRecent == original) {
      continue;
    }
    res.AddUpdate(original, chain->mostRecent);
  }
}

namespace {

// An op's text, made only for a line the logger writes: a sync's batch is
// logged op by op, mostly to a logger that drops debug lines.
struct opText {
  const op& o;
  std::string String() const { return o.String(); }
};

}  // namespace

void folderUpdatePrepper::logRemoteOps(const base::Context& ctx, const opsList& ops) {
  for (const OpPtr& o : ops) {
    log_->CDebugf(ctx, "remote op %s: refs: %v", opText{*o}, o->Refs());
    log_->CDebugf(ctx, "remote op %s: unrefs: %v", opText{*o}, o->Unrefs());
    for (const blockUpdate& u : o->allUpdates()) {
      log_->CDebugf(ctx, "remote op %s: update: %v -> %v", opText{*o}, u.Unref, u.Ref);
    }
  }
}

base::Result<preparedUpdate> folderUpdatePrepper::prepUpdateForPaths(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
    const crChains& unmergedChains, const crChains& mergedChains, const ImmutableRootMetadataPtr& mostRecentUnmerged,
    const ImmutableRootMetadataPtr& mostRecentMerged, const resolvedPathMap& resolvedPaths, localBcacheMap& lbc,
    const fileBlockMap& newFileBlocks, std::shared_ptr<DirtyBlockCache> dirtyBcache,
    prepFolderCopyBehavior copyBehavior) {
  preparedUpdate out;
  const std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID chargedTo,
                        chargedToForTLF(ctx, *vevuv, *vevuv, md->GetTlfHandle()));

  // The caller's resolutionOp takes every ref and update of the readying.
  const opsList& given = md->Data().Changes.Ops;
  if (given.empty()) return base::Errorf("dummy op is not gc: %s", "no op");
  if (given.back()->kind() != OpKind::Resolution) return base::Errorf("dummy op is not gc: %s", given.back()->String());

  // The merged branch moved on past the chains: the unmerged branch is
  // squashed rather than synced.
  const bool isSquash = static_cast<const BlockPointer&>(mostRecentMerged->md().Data().Dir) !=
                        static_cast<const BlockPointer&>(mergedChains.mostRecentChainMDInfo.rootInfo);
  if (isSquash) {
    prepSquash(*md, unmergedChains);
  } else if (std::unique_ptr<pathTreeNode> tree = makeSyncTree(ctx, resolvedPaths, lbc, newFileBlocks)) {
    readyLeavesAhead(ctx, *md, *tree, lbc, newFileBlocks, chargedTo, copyBehavior);
    base::Result<blockPutState> walked = prepTree(ctx, lState, unmergedChains, md, chargedTo, *tree, BlockPointer{},
                                                  lbc, newFileBlocks, dirtyBcache, copyBehavior);
    // What a failed walk did not reach is dropped: nothing was put yet.
    readiedAhead_.clear();
    TARN_ASSIGN_OR_RETURN(out.bps, std::move(walked));
  }

  BlockPointerSet newBlocks;
  for (const blockState& bs : out.bps.blockStates) newBlocks.insert(bs.blockPtr);
  opsList ops = md->Data().Changes.Ops;
  TARN_ASSIGN_OR_RETURN(out.updates,
                        updateResolutionPointers(ctx, *log_, ops, unmergedChains, mergedChains, newBlocks));
  md->Data().Changes.Ops = std::move(ops);
  logRemoteOps(ctx, md->Data().Changes.Ops);

  // Held to the end, so the engine cannot add infos the accounting missed.
  std::lock_guard lock(cacheLock_);
  TARN_ASSIGN_OR_RETURN(out.blocksToDelete,
                        updateResolutionUsageAndPointersLockedCache(ctx, lState, md, out.bps, unmergedChains,
                                                                    mergedChains, mostRecentUnmerged,
                                                                    mostRecentMerged, isSquash));
  unrefEarlierResolutionOps(ctx, *log_, md->Data().Changes.Ops, unmergedChains, out.blocksToDelete);

  BlockChanges& changes = md->Data().Changes;
  if (!config_.BlockSplitter()->ShouldEmbedBlockChanges(changes)) {
    // The estimate froze the changes: the op goes in directly.
    if (changes.Ops.empty() || changes.Ops.back()->kind() != OpKind::Resolution) {
      changes.Ops.push_back(std::make_shared<resolutionOp>());
    }
    TARN_RETURN_IF_ERROR(unembedBlockChanges(ctx, out.bps, md, changes, chargedTo));
  }
  cachedInfos_.reset();
  return out;
}

}  // namespace libtarn
