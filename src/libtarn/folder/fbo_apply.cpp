// Moving the head along revisions written elsewhere: applying newer merged
// revisions that other devices wrote, undoing this device's own unmerged
// ones, and adopting the newest head of the folder's own unmerged branch.
#include <vector>

#include "libtarn/config/config.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/md_range.h"
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/ops/invert.h"
#include "libtarn/rekey/rekey_events.h"
#include "logger/logger.h"

namespace libtarn {

base::Error folderBranchOps::applyMDUpdatesLocked(const base::Context& ctx, lockState* lState,
                                                  const std::vector<ImmutableRootMetadataPtr>& rmds) {
  mdWriterLock_.AssertLocked(lState);
  if (bid_ == NullBranchID) {
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision journalPred, getJournalPredecessorRevision(ctx));
    if (journalPred != tarnmd::Revision{}) {
      // Our own revisions come first; the fetched ones wait until the
      // journal has flushed.
      if (!rmds.empty()) {
        headLock_.Lock(lState);
        setLatestMergedRevisionLocked(ctx, lState, rmds.back()->md().Revision(), false);
        headLock_.Unlock(lState);
      }
      log_->CDebugf(ctx, "Ignoring fetched revisions while MDs are in journal");
      return {};
    }
  }

  headLock_.Lock(lState);
  base::Error err = [&]() -> base::Error {
    if (bid_ != NullBranchID) {
      if (!rmds.empty() && rmds.back()->putToServer()) {
        const tarnmd::Revision newest = rmds.back()->md().Revision();
        setLatestMergedRevisionLocked(ctx, lState, newest, false);
        cr_->Resolve(ctx, getCurrMDRevisionLocked(lState), newest);
      }
      return UnmergedError();
    }
    if (blocks_->GetState(lState) != cleanState) return base::Wrap(NoUpdatesWhileDirtyError());

    std::vector<ImmutableRootMetadataPtr> applied;
    for (const ImmutableRootMetadataPtr& rmd : rmds) {
      if (rmd->md().Revision() <= getCurrMDRevisionLocked(lState)) continue;
      TARN_RETURN_IF_ERROR(isReadableOrError(ctx, *config_.VEVUV(), *rmd));
      TARN_RETURN_IF_ERROR(setHeadSuccessorLocked(ctx, lState, rmd, false));
      // A copied writer part changes nothing that observers could see.
      if (rmd->md().IsWriterMetadataCopiedSet()) continue;
      for (const OpPtr& o : rmd->md().Data().Changes.Ops) {
        TARN_RETURN_IF_ERROR(notifyOneOpLocked(ctx, lState, o, rmd, true));
      }
      rekeyFSM_->Event(rmd->md().IsRekeySet() ? NewRekeyRequestEvent()
                                              : RekeyEvent{rekeyEventType::rekeyNotNeededEvent});
      applied.push_back(rmd);
    }
    if (!applied.empty()) (void)editHistory_->UpdateHistory(ctx, applied);  // the history only informs
    return {};
  }();
  headLock_.Unlock(lState);
  return err;
}

base::Error folderBranchOps::applyMDUpdates(const base::Context& ctx, lockState* lState,
                                            const std::vector<ImmutableRootMetadataPtr>& rmds) {
  mdWriterLock_.Lock(lState);
  base::Error err = applyMDUpdatesLocked(ctx, lState, rmds);
  mdWriterLock_.Unlock(lState);
  return err;
}

base::Error folderBranchOps::undoMDUpdatesLocked(const base::Context& ctx, lockState* lState,
                                                 const std::vector<ImmutableRootMetadataPtr>& rmds) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.Lock(lState);
  base::Error err = [&]() -> base::Error {
    if (blocks_->GetState(lState) != cleanState) return NotPermittedWhileDirtyError();
    // Only a list that reaches the head can be undone without leaving an
    // applied op out of the inversion.
    if (!rmds.empty() && rmds.back()->md().Revision() != getCurrMDRevisionLocked(lState)) {
      return MDUpdateInvertError(rmds.back()->md().Revision(), getCurrMDRevisionLocked(lState));
    }
    for (auto it = rmds.rbegin(); it != rmds.rend(); ++it) {
      const ImmutableRootMetadataPtr& rmd = *it;
      const tarnmd::Revision rev = rmd->md().Revision();
      const tarnmd::Revision curr = getCurrMDRevisionLocked(lState);
      if (rev != curr && rev != tarnmd::Revision(tarnmd::Number(curr) - 1)) return MDUpdateInvertError(rev, curr);
      if (rev < curr) TARN_RETURN_IF_ERROR(setHeadPredecessorLocked(ctx, lState, rmd));

      const std::vector<OpPtr>& ops = rmd->md().Data().Changes.Ops;
      for (auto o = ops.rbegin(); o != ops.rend(); ++o) {
        base::Result<OpPtr> inverted = invertOpForLocalNotifications(**o);
        if (!inverted.ok()) {
          log_->CWarningf(ctx,
                          "got error %v when invert op %v; skipping. Open file handles may now be in an invalid "
                          "state, which can be fixed by either closing them all or restarting TARN.",
                          inverted.error(), (*o)->String());
          continue;
        }
        TARN_RETURN_IF_ERROR(notifyOneOpLocked(ctx, lState, *inverted, rmd, false));
      }
    }
    return {};
  }();
  headLock_.Unlock(lState);
  return err;
}

base::Error folderBranchOps::getAndApplyMDUpdates(const base::Context& ctx, lockState* lState,
                                                  const applyMDUpdatesFn& apply) {
  const tarnmd::Revision latestMerged = getLatestMergedRevision(lState);
  TARN_ASSIGN_OR_RETURN(std::vector<ImmutableRootMetadataPtr> rmds,
                        getMergedMDUpdates(ctx, config_, folderBranch_.Tlf, tarnmd::Revision(tarnmd::Number(latestMerged) + 1)));
  return apply(ctx, lState, rmds);
}

base::Error folderBranchOps::getAndApplyNewestUnmergedHead(const base::Context& ctx, lockState* lState) {
  log_->CDebugf(ctx, "Fetching the newest unmerged head");
  mdWriterLock_.Lock(lState);
  const BranchID bid = bid_;
  mdWriterLock_.Unlock(lState);

  // Fetched without engine locks; the branch is checked again below.
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr rmd, config_.MDOps()->GetUnmergedForTLF(ctx, folderBranch_.Tlf, bid));
  if (rmd == nullptr) return base::Wrap(base::NewError("Couldn't find an unmerged head"));

  mdWriterLock_.Lock(lState);
  base::Error err = [&]() -> base::Error {
    if (bid_ != bid) {
      log_->CDebugf(ctx, "Branches switched while fetching unmerged head");
      return {};
    }
    headLock_.Lock(lState);
    base::Error inner = [&]() -> base::Error {
      TARN_RETURN_IF_ERROR(setHeadSuccessorLocked(ctx, lState, rmd, false));
      TARN_RETURN_IF_ERROR(notifyBatchLocked(ctx, lState, rmd));
      return config_.MDCache()->Put(rmd);
    }();
    headLock_.Unlock(lState);
    return inner;
  }();
  mdWriterLock_.Unlock(lState);
  return err;
}

}  // namespace libtarn
