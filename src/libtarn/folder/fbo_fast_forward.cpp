// Fast-forwarding: taking the server's newest merged revision as the head in
// one step, when the engine is far behind or after a login cleared it; and
// the full synchronisation with the server, which pushes every local change
// out and pulls every merged revision in.
#include <vector>

#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// An automatic fast-forward waits this long after the last processed update...
constexpr base::Duration kFastForwardTimeThresh = base::kSecond * 900;
// ...and needs the server this many revisions ahead.
constexpr int64_t kFastForwardRevThresh = 50;

}  // namespace

// Needs both locks held by the caller. The node pass runs before the head moves, so an error from
// it returns with the head, the observers and the edit history untouched.
base::Error folderBranchOps::doFastForwardLocked(const base::Context& ctx, lockState* lState,
                                                 ImmutableRootMetadataPtr currHead) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  log_->CDebugf(ctx, "Fast-forwarding from rev %d to rev %d", latestMergedRevision_, currHead->md().Revision());
  TARN_ASSIGN_OR_RETURN(std::vector<NodeChange> changes, blocks_->FastForwardAllNodes(ctx, lState, *currHead));
  TARN_RETURN_IF_ERROR(setHeadSuccessorLocked(ctx, lState, currHead, true));
  // Observers are told only once the new head is set, and an empty change list sends no batch.
  if (!changes.empty()) observers_->batchChanges(ctx, changes);
  // The edits cached so far belong to revisions the engine skipped.
  editHistory_->Shutdown();
  editHistory_ = newEditHistory_(config_, *this, log_);
  return {};
}

// Returns true only if the head moved; false leaves the caller to its ordinary update. The checks
// that need no server come first, the fetch runs without locks, and what may have changed
// meanwhile is checked under them.
base::Result<bool> folderBranchOps::maybeFastForward(const base::Context& ctx, lockState* lState,
                                                     base::Time lastUpdateTime, base::Time currUpdate) {
  // With the last update at second 1000, a call at 1899.999 stops here and one at 1900 goes on.
  if (currUpdate < lastUpdateTime + kFastForwardTimeThresh) return false;
  if (!isMasterBranch(lState)) return false;
  log_->CDebugf(ctx, "Checking head for possible fast-forwarding (last update time=%s)", lastUpdateTime);
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr currHead, config_.MDOps()->GetForTLF(ctx, folderBranch_.Tlf));
  if (currHead == nullptr) return false;
  log_->CDebugf(ctx, "Current head is revision %d", currHead->md().Revision());

  // Taken after the fetch, so that no lock is held during the server call, and before headLock_,
  // the order ForceFastForward also uses. The lambdas let an early return or error still reach the
  // unlocks.
  mdWriterLock_.Lock(lState);
  base::Result<bool> done = [&]() -> base::Result<bool> {
    // A non-zero predecessor means the journal still holds local revisions, which a jump of the
    // head would pass over.
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision journalPred, getJournalPredecessorRevision(ctx));
    if (journalPred != tarnmd::Revision{}) return false;
    // The branch may have changed between the first check and the taking of the lock.
    if (!isMasterBranchLocked(lState)) return false;
    headLock_.Lock(lState);
    base::Result<bool> ff = [&]() -> base::Result<bool> {
      // With merged revision 10 the bound is 60: a server at 59 is left to the ordinary update,
      // one at 60 is jumped to.
      if (tarnmd::Number(currHead->md().Revision()) < tarnmd::Number(latestMergedRevision_) + kFastForwardRevThresh) {
        return false;
      }
      // Repointing nodes under unsynced writes would lose them; the
      // ordinary apply refuses and is retried.
      if (blocks_->GetState(lState) != cleanState) return false;
      TARN_RETURN_IF_ERROR(doFastForwardLocked(ctx, lState, currHead));
      return true;
    }();
    headLock_.Unlock(lState);
    return ff;
  }();
  mdWriterLock_.Unlock(lState);
  return done;
}

// Returns without waiting for the task it starts; the task has its own context, and its failures
// are only logged.
void folderBranchOps::ForceFastForward(const base::Context&) {
  lockState lState = makeFboLockState();
  headLock_.RLock(&lState);
  // A folder that has no head but was never cleared is left alone.
  const bool start = head_ == nullptr && hasBeenCleared_;
  headLock_.RUnlock(&lState);
  if (!start) return;

  // Counted before the task is submitted, so a wait begun after this call returns cannot miss it.
  forcedFastForwards_.Add(1);
  const bool started = tasks_.Submit([this] {
    auto [ctx, cancel] = newCtxWithFBOID();
    // The inner lambda makes its early returns still pass through cancel and Done below.
    [&, &ctx = ctx] {
      log_->CDebugf(ctx, "Forcing a fast-forward");
      base::Result<ImmutableRootMetadataPtr> currHead = config_.MDOps()->GetForTLF(ctx, folderBranch_.Tlf);
      if (!currHead.ok()) {
        log_->CDebugf(ctx, "Fast-forward failed: %v", currHead.error());
        return;
      }
      if (*currHead == nullptr) {
        log_->CDebugf(ctx, "No MD yet");
        return;
      }
      log_->CDebugf(ctx, "Current head is revision %d", (*currHead)->md().Revision());

      lockState l = makeFboLockState();
      mdWriterLock_.Lock(&l);
      headLock_.Lock(&l);
      // The head was last seen null before the task was queued. Of several queued tasks the first
      // sets it, and the later ones stop here.
      if (head_ != nullptr) {
        log_->CDebugf(ctx, "Already up-to-date: %v", base::Error());
      } else if (blocks_->GetState(&l) != cleanState) {
        log_->CDebugf(ctx, "Skipping a forced fast-forward over unsynced writes");
      } else if (base::Error err = doFastForwardLocked(ctx, &l, *currHead)) {
        log_->CDebugf(ctx, "Fast-forward failed: %v", err);
      }
      headLock_.Unlock(&l);
      mdWriterLock_.Unlock(&l);
    }();
    cancel();
    forcedFastForwards_.Done();
  });
  // A refused task never runs its own Done; without this one a waiter would stay blocked.
  if (!started) forcedFastForwards_.Done();
}

base::Error folderBranchOps::waitForForcedFastForwardsForTest(const base::Context& ctx) {
  return forcedFastForwards_.Wait(ctx);
}

// Pushes local changes once, then loops: leave the unmerged branch, check that nothing is dirty,
// pull. Another turn is taken only when the pull reports that the engine is unmerged.
base::Error folderBranchOps::SyncFromServerForTesting(const base::Context& ctx, const FolderBranch& fb) {
  log_->CDebugf(ctx, "SyncFromServerForTesting");
  const auto waitForJournal = [&]() -> base::Error {
    if (!journalEnabled()) return {};
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<JournalServer> server, journal_());
    log_->CDebugf(ctx, "Waiting for journal to flush");
    return server->Wait(ctx, folderBranch_.Tlf);
  };
  const auto waitForQuiet = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(waitForJournal());
    return waitForJournalHandlers(ctx);
  };
  base::Error err = [&]() -> base::Error {
    if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
    lockState lState = makeFboLockState();
    TARN_RETURN_IF_ERROR(syncAllUnlocked(ctx, &lState));
    TARN_RETURN_IF_ERROR(waitForQuiet());
    for (;;) {
      // One wait for the resolver is allowed per turn; a folder still unmerged after it is an
      // error, not a reason to loop.
      if (!isMasterBranch(&lState)) {
        TARN_RETURN_IF_ERROR(cr_->Wait(ctx));
        if (!isMasterBranch(&lState)) {
          return base::Wrap(base::NewError("Conflict resolution didn't take us out of staging."));
        }
      }
      // The sync above should have left nothing dirty, so what remains is logged block by block
      // and ends the call.
      const std::vector<BlockRef> dirtyFiles = blocks_->GetDirtyFileBlockRefs(&lState);
      if (!dirtyFiles.empty()) {
        for (const BlockRef& ref : dirtyFiles) log_->CDebugf(ctx, "DeCache entry left: %v", ref);
        return base::Wrap(base::NewError("can't sync from server while dirty"));
      }
      TARN_RETURN_IF_ERROR(waitForQuiet());

      base::Error applyErr = getAndApplyMDUpdates(
          ctx, &lState, [this](const base::Context& c, lockState* l, const std::vector<ImmutableRootMetadataPtr>& r) {
            return applyMDUpdates(c, l, r);
          });
      // A successful pull can leave background work behind, so the call returns only after
      // archiving, deletion, edit history and reclamation have finished and the journal has been
      // waited for again.
      if (!applyErr) {
        TARN_RETURN_IF_ERROR(fbm_->waitForArchives(ctx));
        TARN_RETURN_IF_ERROR(fbm_->waitForDeletingBlocks(ctx));
        TARN_RETURN_IF_ERROR(editHistory_->Wait(ctx));
        TARN_RETURN_IF_ERROR(fbm_->waitForQuotaReclamations(ctx));
        return waitForJournal();
      }
      // Equal numbers, such as 10 and 10, mean the server has nothing newer. This counts as
      // success and skips the waits above.
      if (const auto* mismatch = base::errorAs<MDRevisionMismatch>(applyErr); mismatch && mismatch->rev == mismatch->curr) {
        log_->CDebugf(ctx, "Already up-to-date with server");
        return {};
      }
      // The engine was found unmerged during the pull; the next turn waits for the resolver before
      // pulling again.
      if (base::isType<UnmergedError>(base::RootCause(applyErr)) ||
          base::causeIs(applyErr, errNoMergedRevWhileStaged())) {
        continue;
      }
      return applyErr;
    }
  }();
  deferLog_->CDebugf(ctx, "SyncFromServerForTesting done: %+v", err);
  return err;
}

}  // namespace libtarn
