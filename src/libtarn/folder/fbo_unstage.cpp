// Unstaging: abandoning the folder's unmerged branch. The branch's revisions
// are undone back to the merged revision it started from, the engine goes
// forward on the merged history, and one resolution revision releases every
// block the abandoned branch had brought in.
#include <memory>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_detached_work.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/md_range.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/resolution_op.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

enum class branchSide { brought, dropped };

// What the branch had brought in, in order: each op's references, then the
// new pointers of its updates; or what it had dropped: each op's
// unreferences, then the old pointers of the updates that replaced them.
std::vector<BlockPointer> branchPointers(const std::vector<ImmutableRootMetadataPtr>& rmds, branchSide side) {
  const bool brought = side == branchSide::brought;
  std::vector<BlockPointer> ptrs;
  for (const ImmutableRootMetadataPtr& rmd : rmds) {
    for (const OpPtr& o : rmd->md().Data().Changes.Ops) {
      for (const BlockPointer& ptr : brought ? o->Refs() : o->Unrefs()) {
        if (!ptr.IsZero()) ptrs.push_back(ptr);
      }
      for (const blockUpdate& u : o->allUpdates()) {
        const BlockPointer& ptr = brought ? u.Ref : u.Unref;
        if (!ptr.IsZero() && (brought || u.Ref != u.Unref)) ptrs.push_back(ptr);
      }
    }
  }
  return ptrs;
}

}  // namespace

base::Result<UnmergedUpdates> folderBranchOps::getUnmergedMDUpdates(const base::Context& ctx, lockState* lState) {
  mdWriterLock_.Lock(lState);
  const BranchID bid = bid_;
  mdWriterLock_.Unlock(lState);
  return ::libtarn::getUnmergedMDUpdates(ctx, config_, folderBranch_.Tlf, bid, getCurrMDRevision(lState));
}

base::Result<UnmergedUpdates> folderBranchOps::getUnmergedMDUpdatesLocked(const base::Context& ctx,
                                                                          lockState* lState) {
  mdWriterLock_.AssertLocked(lState);
  return ::libtarn::getUnmergedMDUpdates(ctx, config_, folderBranch_.Tlf, bid_, getCurrMDRevision(lState));
}

base::Result<std::vector<BlockPointer>> folderBranchOps::undoUnmergedMDUpdatesLocked(const base::Context& ctx,
                                                                                     lockState* lState) {
  mdWriterLock_.AssertLocked(lState);
  TARN_ASSIGN_OR_RETURN(UnmergedUpdates unmerged, getUnmergedMDUpdatesLocked(ctx, lState));
  TARN_RETURN_IF_ERROR(undoMDUpdatesLocked(ctx, lState, unmerged.mds));
  setBranchIDLocked(lState, NullBranchID);
  // The blocks the branch dropped are live again. A dirty copy still cached
  // under one belongs to a file the branch removed before its writes were
  // synced; left there, reads of the restored file would see those writes.
  // Nothing was dirtied without a dirty cache.
  if (std::shared_ptr<DirtyBlockCache> dirtyCache = config_.DirtyBlockCache()) {
    for (const BlockPointer& ptr : branchPointers(unmerged.mds, branchSide::dropped)) {
      TARN_RETURN_IF_ERROR(dirtyCache->Delete(folderBranch_.Tlf, ptr, folderBranch_.Branch));
    }
  }

  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr branchPoint,
                        getSingleMD(ctx, config_, folderBranch_.Tlf, NullBranchID, unmerged.branchPoint,
                                    MergeStatus::Merged));
  headLock_.Lock(lState);
  base::Error err = setHeadPredecessorLocked(ctx, lState, branchPoint);
  if (!err) setLatestMergedRevisionLocked(ctx, lState, branchPoint->md().Revision(), true);
  headLock_.Unlock(lState);
  TARN_RETURN_IF_ERROR(err);
  return branchPointers(unmerged.mds, branchSide::brought);
}

base::Error folderBranchOps::unstageLocked(const base::Context& ctx, lockState* lState) {
  mdWriterLock_.AssertLocked(lState);
  const bool wasMaster = isMasterBranchLocked(lState);
  const BranchID oldBID = bid_;
  TARN_ASSIGN_OR_RETURN(std::vector<BlockPointer> released, undoUnmergedMDUpdatesLocked(ctx, lState));
  if (!wasMaster) TARN_RETURN_IF_ERROR(config_.MDOps()->PruneBranch(ctx, folderBranch_.Tlf, oldBID));

  TARN_RETURN_IF_ERROR(getAndApplyMDUpdates(
      ctx, lState, [this](const base::Context& c, lockState* l, const std::vector<ImmutableRootMetadataPtr>& r) {
        return applyMDUpdatesLocked(c, l, r);
      }));

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> md, getSuccessorMDForWriteLocked(ctx, lState));
  auto resOp = std::make_shared<resolutionOp>();
  for (const BlockPointer& ptr : released) resOp->AddUnrefBlock(ptr);
  md->AddOp(resOp);

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<blockPutState> bps, maybeUnembedAndPutBlocks(ctx, md));
  return finalizeMDWriteLocked(ctx, lState, md, bps.get(), false, [this, ctx, lState](ImmutableRootMetadataPtr head) {
    return notifyBatchLocked(ctx, lState, std::move(head));
  });
}

base::Error folderBranchOps::UnstageForTesting(const base::Context& ctx, const FolderBranch& fb) {
  log_->CDebugf(ctx, "UnstageForTesting");
  base::Error err = [&]() -> base::Error {
    if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
    return runDetachedUnlessCanceled(ctx, [this, ctx]() -> base::Error {
      lockState lState = makeFboLockState();
      if (isMasterBranch(&lState)) return {};
      if (blocks_->GetState(&lState) != cleanState) return NotPermittedWhileDirtyError();

      auto [freshCtx, cancel] = newCtxWithFBOID();
      log_->CDebugf(freshCtx, "Launching new context for UnstageForTesting");
      // The write goes on in the background when the caller stops waiting,
      // so its context ends with the write, not with the wait.
      return runDetachedUnlessCanceled(ctx, [this, ctx, freshCtx = freshCtx, cancel = cancel] {
        lockState writeState = makeFboLockState();
        base::Error err = doMDWriteWithRetry(ctx, &writeState, [this, freshCtx](lockState* l) -> base::Error {
          // A resolution can finish the branch between the look above and
          // this lock; then nothing is left to abandon.
          if (isMasterBranchLocked(l)) {
            log_->CDebugf(freshCtx, "The branch was finished meanwhile; nothing to unstage");
            return {};
          }
          return unstageLocked(freshCtx, l);
        });
        cancel();
        return err;
      });
    });
  }();
  deferLog_->CDebugf(ctx, "UnstageForTesting done: %+v", err);
  return err;
}

}  // namespace libtarn
