// When a folder journal's revisions move to a branch: to a random unmerged
// one when the server shows another writer, to the local-squash branch when
// too much piled up unflushed. A journal on any branch does not flush.
#include "libtarn/crypto/crypto.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/mdserver/md_server.h"
#include "logger/logger.h"

namespace libtarn {

base::Result<bool> tlfJournal::isOnConflictBranch() {
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  return mdJournal_->branchID() != NullBranchID;
}

base::Result<bool> tlfJournal::mayConvertLocked() const {
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  if (mdJournal_->branchID() != NullBranchID) return false;
  TARN_ASSIGN_OR_RETURN(bool haveOne, mdJournal_->atLeastNNonLocalSquashes(1));
  if (!haveOne) return false;
  // With batched directory operations the count is reset, a writer's step,
  // and the rule by bytes sees none.
  const bool batched = config_->BGFlushDirOpBatchSize() != 1;
  if (batched && unsquashedBytes_ != 0) return true;
  if ((batched ? 0 : unsquashedBytes_) >= forcedSquashByBytes_) return true;
  if (batched) return false;
  return mdJournal_->atLeastNNonLocalSquashes(kForcedSquashByRevisions);
}

base::Result<bool> tlfJournal::convertMDsToBranchIfOverThreshold(const base::Context& ctx, bool doPause) {
  {
    // Asked at each pass of a flush and after each put: a sync's puts and
    // barrier need not wait for a writer's hold when nothing is over.
    base::ReadGuard guard(journalLock_);
    TARN_ASSIGN_OR_RETURN(bool may, mayConvertLocked());
    if (!may) return false;
  }
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  if (mdJournal_->branchID() != NullBranchID) return false;
  TARN_ASSIGN_OR_RETURN(bool haveOne, mdJournal_->atLeastNNonLocalSquashes(1));
  if (!haveOne) return false;

  bool squashByRev = false;
  if (config_->BGFlushDirOpBatchSize() == 1) {
    TARN_ASSIGN_OR_RETURN(squashByRev, mdJournal_->atLeastNNonLocalSquashes(kForcedSquashByRevisions));
  } else {
    // With batched directory operations neither rule applies.
    unsquashedBytes_ = 0;
  }
  const bool squashByBytes = unsquashedBytes_ >= forcedSquashByBytes_;
  if (!squashByRev && !squashByBytes) return false;

  log_->CDebugf(ctx, "Converting journal with %d unsquashed bytes to a branch", unsquashedBytes_);
  if (!squashByRev) {
    TARN_ASSIGN_OR_RETURN(bool haveTwo, mdJournal_->atLeastNNonLocalSquashes(2));
    if (!haveTwo) {
      log_->CDebugf(ctx, "Avoiding CR when there is only one revision that needs squashing; marking as local squash");
      TARN_RETURN_IF_ERROR(mdJournal_->markLatestAsLocalSquash(ctx));
      TARN_RETURN_IF_ERROR(blockJournal_->markLatestRevMarkerAsLocalSquash());
      unsquashedBytes_ = 0;
      return true;
    }
  }
  TARN_RETURN_IF_ERROR(convertMDsToBranchLocked(ctx, PendingLocalSquashBranchID, doPause));
  return true;
}

base::Error tlfJournal::convertMDsToBranch(const base::Context& ctx) {
  TARN_ASSIGN_OR_RETURN(BranchID bid, crypto_->cryptoPure().MakeRandomBranchID());
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  return convertMDsToBranchLocked(ctx, bid, true);
}

base::Error tlfJournal::convertMDsToBranchLocked(const base::Context& ctx, const BranchID& bid, bool doPause) {
  TARN_RETURN_IF_ERROR(mdJournal_->convertToBranch(ctx, bid, *crypto_, *codec_, tlfID_, *config_->MDCache()));
  unsquashedBytes_ = 0;
  if (onBranchChange_) onBranchChange_->onTLFBranchChange(tlfID_, bid);
  if (doPause) pause(tlfJournalPauseConflict);
  return {};
}

base::Error tlfJournal::checkServerForConflicts(const base::Context& ctx) {
  if (clock_->Since(lastServerMDCheck_) < kServerMDCheckInterval) return {};
  TARN_ASSIGN_OR_RETURN(bool onConflict, isOnConflictBranch());
  if (onConflict) return {};
  tarnmd::Revision nextRev{};
  {
    base::ReadGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    TARN_ASSIGN_OR_RETURN(nextRev, mdJournal_->readEarliestRevision());
  }
  if (nextRev == tarnmd::Revision{0}) return {};
  log_->CDebugf(ctx, "Checking the MD server for the latest revision; next MD revision in the journal is %d",
                nextRev);
  TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr head,
                        config_->MDServer()->GetForTLF(ctx, tlfID_, NullBranchID, MergeStatus::Merged));
  lastServerMDCheck_ = clock_->Now();
  if (!head) return {};
  const tarnmd::Revision headRev = head->bare().RevisionNumber();
  if (Number(headRev) + 1 == Number(nextRev)) return {};
  TARN_ASSIGN_OR_RETURN(bool flushed, isEarliestMDOnServer(ctx, *head));
  if (flushed) {
    // Its put reached the server before the program ended, its removal
    // here did not: the flush of its revision finds it there.
    log_->CDebugf(ctx, "The server's head (rev=%d) is the journal's earliest revision", headRev);
    return {};
  }
  log_->CDebugf(ctx, "Server is ahead of local journal (rev=%d), indicating a conflict", headRev);
  return convertMDsToBranch(ctx);
}

base::Result<bool> tlfJournal::isEarliestMDOnServer(const base::Context& ctx, const RootMetadataSigned& head) {
  TARN_ASSIGN_OR_RETURN(tarnmd::ID headID, MakeMdID(*codec_, head.bare()));
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  TARN_ASSIGN_OR_RETURN(mdEarliest earliest, mdJournal_->getEarliestWithExtra(ctx, true));
  return earliest.md != nullptr && earliest.md->RevisionNumber() == head.bare().RevisionNumber() &&
         earliest.mdID == headID;
}

}  // namespace libtarn
