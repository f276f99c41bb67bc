// A folder journal's metadata operations: putting revisions, resolving and
// clearing branches, and the reads. A put is first prepared against the
// unflushed path cache without the journal lock; when the cache changed in
// between, it is prepared once more.
#include "libtarn/crypto/crypto.h"  // IWYU pragma: keep (the crypto converts to its signer)
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache.h"
#include "libtarn/md/root_metadata.h"
#include "logger/logger.h"

namespace libtarn {

base::Result<BranchID> tlfJournal::getBranchID() {
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  return mdJournal_->branchID();
}

base::Result<ImmutableBareRootMetadata> tlfJournal::getMDHead(const base::Context& ctx, const BranchID& bid) {
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  return mdJournal_->getHead(ctx, bid);
}

base::Result<std::vector<ImmutableBareRootMetadata>> tlfJournal::getMDRange(const base::Context& ctx,
                                                                            const BranchID& bid,
                                                                            tarnmd::Revision start,
                                                                            tarnmd::Revision stop) {
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  return mdJournal_->getRange(ctx, bid, start, stop);
}

base::Error tlfJournal::prepAndAddRMDWithRetry(const base::Context& ctx, const std::shared_ptr<RootMetadata>& rmd,
                                               const addRMDFunc& add) {
  const unflushedPathMDInfo info{
      .revision = rmd->Revision(), .kmd = rmd, .pmd = rmd->Data(), .localTimestamp = base::SystemClock().Now()};
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<unflushedPathCache> cache;
    {
      base::ReadGuard guard(journalLock_);
      cache = unflushedPaths_;
    }
    TARN_ASSIGN_OR_RETURN(std::optional<unflushedPathsPerRevMap> perRev,
                          cache->prepUnflushedPaths(ctx, writer(), info));
    TARN_ASSIGN_OR_RETURN(bool retry, add(info, perRev));
    if (!retry) return {};
  }
  return base::NewError("Unexpectedly asked to retry MD put more than once");
}

base::Result<ImmutableRootMetadataPtr> tlfJournal::journalRevisionLocked(
    const std::shared_ptr<RootMetadata>& rmd, const tarnmd::ID& mdID, const tarncrypto::VerifyingKey& verifyingKey) {
  ImmutableRootMetadataPtr irmd = MakeImmutableRootMetadata(rmd, verifyingKey, mdID, clock_->Now(), false);
  TARN_RETURN_IF_ERROR(config_->MDCache()->Replace(irmd, irmd->md().BID()));
  return irmd;
}

base::Result<ImmutableRootMetadataPtr> tlfJournal::putMD(const base::Context& ctx, std::shared_ptr<RootMetadata> rmd,
                                                         const tarncrypto::VerifyingKey& verifyingKey) {
  ImmutableRootMetadataPtr result;
  TARN_RETURN_IF_ERROR(prepAndAddRMDWithRetry(
      ctx, rmd,
      [&](const unflushedPathMDInfo& info, const std::optional<unflushedPathsPerRevMap>& perRev) -> base::Result<bool> {
        TARN_ASSIGN_OR_RETURN(rmdPutResult r, doPutMD(ctx, rmd, info, perRev, verifyingKey));
        result = std::move(r.irmd);
        return r.retry;
      }));
  return result;
}

base::Result<tlfJournal::rmdPutResult> tlfJournal::doPutMD(const base::Context& ctx,
                                                           const std::shared_ptr<RootMetadata>& rmd,
                                                           const unflushedPathMDInfo& info,
                                                           const std::optional<unflushedPathsPerRevMap>& perRev,
                                                           const tarncrypto::VerifyingKey& verifyingKey) {
  ImmutableRootMetadataPtr irmd;
  {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkWritableLocked());
    if (!unflushedPaths_->appendToCache(info, perRev)) return rmdPutResult{.retry = true};
    const bool isLocalSquash = rmd->Revision() == tarnmd::Revision{1};
    // The marker goes first, where the revision names it. A crash between
    // the two then leaves a marker that no journaled revision matches, which
    // the next start cancels; in the other order it would leave a revision
    // whose blocks looked like those of a write that never got journaled.
    TARN_ASSIGN_OR_RETURN(journalOrdinal markerAt, blockJournal_->next());
    TARN_RETURN_IF_ERROR(blockJournal_->markMDRevision(ctx, rmd->Revision(), isLocalSquash));
    base::Result<tarnmd::ID> put = mdJournal_->put(ctx, *crypto_, *config_->encryptionKeyGetter(),
                                                   *config_->BlockSplitter(), *rmd, isLocalSquash, Number(markerAt));
    if (!put.ok()) {
      if (base::Error err = blockJournal_->cancelEntry(markerAt)) {
        log_->CWarningf(ctx, "Couldn't cancel the marker of revision %d, which the journal refused: %v",
                        rmd->Revision(), err);
      }
      return put.error();
    }
    const tarnmd::ID mdID = *put;
    TARN_ASSIGN_OR_RETURN(irmd, journalRevisionLocked(rmd, mdID, verifyingKey));
    log_->CDebugf(ctx, "Put update rev=%d id=%s", rmd->Revision(), mdID);
  }
  signalWork();
  (void)needBranchCheckCh_.TrySend(true);
  return rmdPutResult{.irmd = std::move(irmd)};
}

base::Result<ImmutableRootMetadataPtr> tlfJournal::resolveBranch(const base::Context& ctx, const BranchID& bid,
                                                                 const std::vector<tarnblock::ID>& blocksToDelete,
                                                                 std::shared_ptr<RootMetadata> rmd,
                                                                 const tarncrypto::VerifyingKey& verifyingKey) {
  ImmutableRootMetadataPtr result;
  TARN_RETURN_IF_ERROR(prepAndAddRMDWithRetry(
      ctx, rmd,
      [&](const unflushedPathMDInfo& info, const std::optional<unflushedPathsPerRevMap>& perRev) -> base::Result<bool> {
        TARN_ASSIGN_OR_RETURN(rmdPutResult r,
                              doResolveBranch(ctx, bid, blocksToDelete, rmd, info, perRev, verifyingKey));
        result = std::move(r.irmd);
        return r.retry;
      }));
  return result;
}

base::Result<tlfJournal::rmdPutResult> tlfJournal::doResolveBranch(
    const base::Context& ctx, const BranchID& bid, const std::vector<tarnblock::ID>& blocksToDelete,
    const std::shared_ptr<RootMetadata>& rmd, const unflushedPathMDInfo& info,
    const std::optional<unflushedPathsPerRevMap>& perRev, const tarncrypto::VerifyingKey& verifyingKey) {
  ImmutableRootMetadataPtr irmd;
  {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkWritableLocked());
    const bool isLocalSquash = bid == PendingLocalSquashBranchID;
    if (!unflushedPaths_->reinitializeWithResolution(info, perRev, isLocalSquash)) return rmdPutResult{.retry = true};
    // Written before the metadata journal takes the resolution, so that its
    // half in the block journal is finished whatever cuts this call short.
    const pendingResolution pending{.Branch = bid,
                                    .Revision = rmd->Revision(),
                                    .BlocksToDelete = blocksToDelete,
                                    .IsLocalSquash = isLocalSquash};
    TARN_RETURN_IF_ERROR(writePendingResolution(*codec_, dir_, pending));
    // The resolution's marker follows at once when nothing cuts this short;
    // finishing it later moves the ordinal the revision names to its marker.
    TARN_ASSIGN_OR_RETURN(journalOrdinal marker, blockJournal_->next());
    base::Result<tarnmd::ID> resolved =
        mdJournal_->resolveAndClear(ctx, *crypto_, *config_->encryptionKeyGetter(), *config_->BlockSplitter(),
                                    *config_->MDCache(), bid, *rmd, Number(marker));
    if (!resolved.ok()) {
      // The branch stays as it was, for the resolver to try again.
      if (base::Error err = removePendingResolution(dir_)) {
        log_->CWarningf(ctx, "Couldn't remove the record of the failed resolution of %s: %v", bid, err);
      }
      return resolved.error();
    }
    const tarnmd::ID mdID = *resolved;
    // From here the resolution is journaled; what is left of it the next
    // flush, or the next start, finishes.
    pendingResolution_ = pending;
    base::Result<int64_t> ignoredBytes = finishResolutionLocked(ctx);
    if (ignoredBytes.ok()) {
      diskLimiter_->onBlocksFlush(ctx, *ignoredBytes, chargedTo_);
    } else {
      log_->CWarningf(ctx, "Couldn't finish resolution rev=%d in the block journal; the flush will: %v",
                      rmd->Revision(), ignoredBytes.error());
    }
    TARN_ASSIGN_OR_RETURN(irmd, journalRevisionLocked(rmd, mdID, verifyingKey));
    log_->CDebugf(ctx, "Put resolution rev=%d id=%s", rmd->Revision(), mdID);
  }
  resume(tlfJournalPauseConflict);
  signalWork();
  return rmdPutResult{.irmd = std::move(irmd)};
}

base::Result<int64_t> tlfJournal::finishResolutionLocked(const base::Context& ctx) {
  if (!pendingResolution_) return int64_t{0};
  const pendingResolution& p = *pendingResolution_;
  // Cancelling again what a cut attempt cancelled changes nothing, and a
  // marker that attempt made is cancelled with the branch's and made anew.
  TARN_ASSIGN_OR_RETURN(int64_t ignoredBytes,
                        blockJournal_->ignoreBlocksAndMDRevMarkers(ctx, p.BlocksToDelete, p.Revision));
  TARN_ASSIGN_OR_RETURN(journalOrdinal markerAt, blockJournal_->next());
  TARN_RETURN_IF_ERROR(blockJournal_->markMDRevision(ctx, p.Revision, p.IsLocalSquash));
  // The revision names where its marker went, which a resolution finished
  // after a cut or a restart may have put later than it expected.
  TARN_RETURN_IF_ERROR(mdJournal_->setBlockMarker(p.Revision, Number(markerAt)));
  TARN_RETURN_IF_ERROR(removePendingResolution(dir_));
  pendingResolution_.reset();
  return ignoredBytes;
}

base::Error tlfJournal::finishPendingResolution(const base::Context& ctx) {
  {
    // Each pass of a flush asks; the sync's puts need not wait for a
    // writer's hold when there is nothing to finish. Only a put of a
    // resolution, which holds the lock as a writer, sets one.
    base::ReadGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    if (!pendingResolution_) return {};
  }
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  if (!pendingResolution_) return {};
  TARN_ASSIGN_OR_RETURN(int64_t ignoredBytes, finishResolutionLocked(ctx));
  diskLimiter_->onBlocksFlush(ctx, ignoredBytes, chargedTo_);
  return {};
}

base::Error tlfJournal::clearMDs(const base::Context& ctx, const BranchID& bid) {
  if (onBranchChange_) onBranchChange_->onTLFBranchChange(tlfID_, NullBranchID);
  {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkWritableLocked());
    TARN_RETURN_IF_ERROR(mdJournal_->clear(ctx, bid));
  }
  resume(tlfJournalPauseConflict);
  return {};
}

}  // namespace libtarn
