// Moves between branches that start outside the engine's own write path: a
// finished or failed conflict resolution, the journal moving the folder's
// revisions onto a branch, and the journal flushing a merged revision.
#include <memory>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/folder/fbo_put_helpers.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/md_range.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/rekey/rekey_queue.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {

base::Error folderBranchOps::finalizeResolutionLocked(const base::Context& ctx, lockState* lState,
                                                      std::shared_ptr<RootMetadata> md, blockPutState* bps,
                                                      const std::vector<OpPtr>& newOps,
                                                      const std::vector<tarnblock::ID>& blocksToDelete) {
  mdWriterLock_.AssertLocked(lState);
  TARN_RETURN_IF_ERROR(finalizeBlocks(*config_.BlockCache(), folderBranch_.Tlf, bps));
  TARN_RETURN_IF_ERROR(ctx.Err());
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));

  flushReportHold flushReports = holdFlushReports(*md);
  base::Result<ImmutableRootMetadataPtr> put =
      config_.MDOps()->ResolveBranch(ctx, folderBranch_.Tlf, bid_, blocksToDelete, md, session.VerifyingKey);
  if (!put.ok()) {
    if (isRevisionConflict(put.error())) log_->CDebugf(ctx, "Got a conflict after resolution; aborting CR");
    return put.error();
  }
  const ImmutableRootMetadataPtr irmd = *put;

  // Queued whatever happens below, once the head lock is released.
  const bool enqueueRekey = md->IsRekeySet();
  base::Error err = [&]() -> base::Error {
    loadCachedBlockChangesAfterPut(ctx, config_, log_, *md, bps);
    flushReports.release([&](tarnmd::Revision) { archiveFlushedRevision(ctx, irmd); });
    headLock_.Lock(lState);
    base::Error inner = [&]() -> base::Error {
      if (base::Error setErr = setHeadConflictResolvedLocked(ctx, lState, irmd)) {
        log_->CWarningf(ctx, "Couldn't set local MD head after a successful put: %v", setErr);
        return setErr;
      }
      setBranchIDLocked(lState, NullBranchID);
      // With a journal its flush archives later.
      if (!journalEnabled()) fbm_->archiveUnrefBlocks(irmd);

      TARN_ASSIGN_OR_RETURN(RootMetadata copy, md->deepCopy(*config_.Codec()));
      copy.Data().Changes.Ops = opsList(newOps.begin(), newOps.end());
      auto copyMD = std::make_shared<const ReadOnlyRootMetadata>(std::make_shared<const RootMetadata>(std::move(copy)));
      for (const OpPtr& o : newOps) TARN_RETURN_IF_ERROR(notifyOneOpLocked(ctx, lState, o, copyMD, false));
      (void)editHistory_->UpdateHistory(ctx, {irmd});  // the history only informs
      return {};
    }();
    headLock_.Unlock(lState);
    return inner;
  }();
  if (enqueueRekey) config_.RekeyQueue()->Enqueue(folderBranch_.Tlf);
  return err;
}

base::Error folderBranchOps::finalizeResolution(const base::Context& ctx, lockState* lState,
                                                std::shared_ptr<RootMetadata> md, blockPutState* bps,
                                                const std::vector<OpPtr>& newOps,
                                                const std::vector<tarnblock::ID>& blocksToDelete) {
  mdWriterLock_.Lock(lState);
  base::Error err = finalizeResolutionLocked(ctx, lState, std::move(md), bps, newOps, blocksToDelete);
  mdWriterLock_.Unlock(lState);
  return err;
}

base::Error folderBranchOps::unstageAfterFailedResolution(const base::Context& ctx, lockState* lState) {
  mdWriterLock_.Lock(lState);
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(ctx.Err());
    // The resolver's cancellation must not cut the unstaging short.
    const base::Context linked = ctx.WithoutCancel();
    log_->CWarningf(linked, "Unstaging branch %s after a resolution failure", bid_);
    return unstageLocked(linked, lState);
  }();
  mdWriterLock_.Unlock(lState);
  return err;
}

void folderBranchOps::onTLFBranchChange(const BranchID& newBID) {
  branchChanges_.Add(1);
  const bool started = tasks_.Submit([this, newBID] {
    auto [ctx, cancel] = newCtxWithFBOID();
    if (newBID == NullBranchID) {
      log_->CDebugf(ctx, "Ignoring branch change back to master");
    } else {
      handleTLFBranchChange(ctx, newBID);
    }
    cancel();
    branchChanges_.Done();
  });
  if (!started) branchChanges_.Done();
}

void folderBranchOps::handleTLFBranchChange(const base::Context& ctx, const BranchID& newBID) {
  lockState lState = makeFboLockState();
  mdWriterLock_.Lock(&lState);
  [&] {
    log_->CDebugf(ctx, "Journal branch change: %s", newBID);
    if (!isMasterBranchLocked(&lState)) {
      if (bid_ == newBID) {
        log_->CDebugf(ctx, "Already on branch %s", newBID);
        return;
      }
      // A race between the journal and a resolution can get here; the
      // folder stays as it is.
      log_->CErrorf(ctx, "Cannot switch to branch %s while on branch %s", newBID, bid_);
      return;
    }

    base::Result<ImmutableRootMetadataPtr> md = config_.MDOps()->GetUnmergedForTLF(ctx, folderBranch_.Tlf, newBID);
    if (!md.ok()) {
      log_->CWarningf(ctx, "No unmerged head on journal branch change (bid=%s)", newBID);
      return;
    }
    const ImmutableRootMetadataPtr& rmd = *md;
    if (rmd == nullptr || rmd->md().MergedStatus() != MergeStatus::Unmerged || rmd->md().BID() != newBID) {
      log_->CDebugf(ctx, "Ignoring stale branch change: md=%v, newBID=%d",
                    rmd == nullptr ? std::string("<nil>") : base::Format("%d", rmd->md().Revision()), newBID);
      return;
    }

    fbm_->clearLastQRData();
    setBranchIDLocked(&lState, newBID);
    cr_->Resolve(ctx, rmd->md().Revision(), tarnmd::Revision{});
    headLock_.Lock(&lState);
    if (base::Error err = setHeadSuccessorLocked(ctx, &lState, rmd, true)) {
      log_->CWarningf(ctx, "Could not set head on journal branch change: %v", err);
    }
    headLock_.Unlock(&lState);
  }();
  mdWriterLock_.Unlock(&lState);
}

void folderBranchOps::onMDFlush(const BranchID& bid, tarnmd::Revision rev) {
  mdFlushes_.Add(1);
  const bool started = tasks_.Submit([this, bid, rev] {
    auto [ctx, cancel] = newCtxWithFBOID();
    if (bid == NullBranchID) {
      handleMDFlush(ctx, bid, rev);
    } else {
      log_->CDebugf(ctx, "Ignoring MD flush on branch %v for revision %d", bid, rev);
    }
    cancel();
    mdFlushes_.Done();
  });
  if (!started) mdFlushes_.Done();
}

void folderBranchOps::handleMDFlush(const base::Context& ctx, const BranchID& bid, tarnmd::Revision rev) {
  log_->CDebugf(ctx, "Considering archiving references for flushed MD revision %d", rev);
  lockState lState = makeFboLockState();
  headLock_.Lock(&lState);
  setLatestMergedRevisionLocked(ctx, &lState, rev, false);
  headLock_.Unlock(&lState);
  if (heldFlushes_.keep(rev)) {
    log_->CDebugf(ctx, "Revision %d is archived by its writer once its block changes are back", rev);
    return;
  }

  base::Result<ImmutableRootMetadataPtr> rmd =
      getSingleMD(ctx, config_, folderBranch_.Tlf, bid, rev, MergeStatus::Merged);
  if (!rmd.ok()) {
    log_->CWarningf(ctx, "Couldn't get revision %d for archiving: %v", rev, rmd.error());
    return;
  }
  archiveFlushedRevision(ctx, *rmd);
}

flushReportHold folderBranchOps::holdFlushReports(const RootMetadata& md) {
  if (!md.hasUnswappedChanges() || !journalEnabled()) return {};
  return flushReportHold(heldFlushes_, md.Revision(), [this](tarnmd::Revision rev) { onMDFlush(NullBranchID, rev); });
}

void folderBranchOps::archiveFlushedRevision(const base::Context& ctx, const ImmutableRootMetadataPtr& rmd) {
  if (base::Error err = fbm_->isArchivableMDOrError(*rmd)) {
    log_->CDebugf(ctx, "Skipping archiving references for flushed MD revision %d: %s", rmd->md().Revision(), err);
    return;
  }
  fbm_->archiveUnrefBlocks(rmd);
}

base::Error folderBranchOps::waitForJournalHandlers(const base::Context& ctx) {
  TARN_RETURN_IF_ERROR(mdFlushes_.Wait(ctx));
  return branchChanges_.Wait(ctx);
}

// Nothing archives a revision again once its flush was reported: a flush
// still running, or an archive still queued, as the engine stops would leave
// its unreferenced blocks live for good. The folder's flush ends first, so
// that the reports stop; the archives then go to the journal, which keeps
// them for the next start.
base::Error folderBranchOps::archiveFlushedAtStop(const base::Context& ctx) {
  if (!journalEnabled()) return {};
  base::Result<std::shared_ptr<JournalServer>> server = journal_();
  if (!server.ok()) return {};
  (*server)->StopBackgroundWork(ctx, folderBranch_.Tlf);
  TARN_RETURN_IF_ERROR(waitForJournalHandlers(ctx));
  return fbm_->waitForArchives(ctx);
}

// Without a journal a write archives what its revision replaced itself, and
// nothing archives it again: once the writes ended, their archives end
// before the block manager stops, which would drop them.
base::Error folderBranchOps::archiveWrittenAtStop(const base::Context& ctx) {
  if (fbm_ == nullptr || journalEnabled()) return {};
  return fbm_->waitForArchives(ctx);
}

}  // namespace libtarn
