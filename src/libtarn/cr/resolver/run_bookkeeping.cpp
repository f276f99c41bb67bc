// The bookkeeping of resolution runs: the current input raised to what a run
// fetched, and the counts kept when a run ends.
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/resolve/reverted_ops.h"
#include "libtarn/cr/resolver/conflict_resolver_standard.h"
#include "libtarn/locks/fbo_mutex_level.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "logger/logger.h"

namespace libtarn {

// Either raises the whole input or leaves it as it was. The lock is held throughout, so others
// taking it never see a half-updated pair.
base::Error ConflictResolverStandard::updateCurrInput(const base::Context& ctx, const fetchedRevisions& revs) {
  std::lock_guard lock(inputLock_);
  // Checked under the lock and before any change, so a cancelled run leaves the current input
  // alone.
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  const conflictInput saved = currInput_;
  if (revs.lastUnmerged < currInput_.unmerged) {
    return base::Errorf("Unmerged revision %d is lower than the expected unmerged revision %d", revs.lastUnmerged,
                        currInput_.unmerged);
  }
  currInput_.unmerged = revs.lastUnmerged;
  if (revs.lastMerged) {
    if (*revs.lastMerged < currInput_.merged) {
      base::Error err = base::Errorf("Merged revision %d is lower than the expected merged revision %d",
                                     *revs.lastMerged, currInput_.merged);
      // The unmerged half was already raised, so it is put back. With input 3 and 2, fetched
      // revisions 5 and 1 set unmerged to 5, fail on 1 < 2 and restore 3 and 2.
      currInput_ = saved;
      return err;
    }
    currInput_.merged = *revs.lastMerged;
  } else {
    currInput_.merged = tarnmd::Revision(0);
  }
  // A branch longer than the threshold, or a non-empty one waiting for a squash, makes the next
  // run block writes; this run has already chosen its mode.
  if (revs.unmergedCount > static_cast<size_t>(maxRevsThreshold_) ||
      (revs.unmergedCount > 0 && revs.pendingLocalSquash)) {
    lockNextTime_ = true;
  }
  return {};
}

// Success clears the flag and the count. Another failure leaves both untouched, so it does not
// break a series of cancellations.
void ConflictResolverStandard::finishResolution(const base::Context& ctx, const base::Error& err) {
  deferLog_->CDebugf(ctx, "Finished conflict resolution: %+v", err);
  if (!err) {
    std::lock_guard lock(inputLock_);
    lockNextTime_ = false;
    canceledCount_ = 0;
    return;
  }
  // Called without inputLock_, and for cancellations too.
  reportResolutionError(ctx, err);
  // Only the cancellation itself counts: not an expired deadline, not an
  // error that wraps a cancellation.
  if (err != base::ContextCanceled()) return;
  std::lock_guard lock(inputLock_);
  if (++canceledCount_ > maxRevsThreshold_) lockNextTime_ = true;
}

void ConflictResolverStandard::reportResolutionError(const base::Context& ctx, const base::Error& err) {
  lockState lState = makeFboLockState();
  const ImmutableRootMetadataPtr head = fbo_.getTrustedHead(&lState);
  // Without a head there is no folder name to report under, so the error goes no further than the
  // log.
  if (!head) {
    log_->CErrorf(ctx, "doResolve: head is nil (should be impossible)");
    return;
  }
  const TlfHandle& handle = head->GetTlfHandle();
  config_.Reporter()->ReportErr(ctx, handle.GetCanonicalName(), handle.Type(), ErrorModeType::WriteMode,
                                base::Error(CRWrapError(err)));
}

}  // namespace libtarn
