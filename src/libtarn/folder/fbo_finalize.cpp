// The end of every metadata write: the put, merged or on an unmerged branch
// after a conflict, the new head, and conflict resolution when the folder
// is, or has just become, unmerged. Also the rekey variant, which bypasses
// the journal.
#include <memory>
#include <optional>
#include <utility>

#include "base/format.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_put_helpers.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/immutable_root_metadata.h"  // IWYU pragma: keep (its pointers convert to its bases')
#include "libtarn/md/md_ops.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/rekey/rekey_queue.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

// The blocks of a put state, for swapping moved-out block changes back in.
class putStateBlocks : public blockPutStateFileBlocks {
 public:
  // Borrows the put state, which must outlive this object. Null is allowed and stands for a put
  // without blocks.
  explicit putStateBlocks(const blockPutState* bps) : bps_(bps) {}
  std::vector<std::pair<BlockPointer, std::shared_ptr<const Block>>> fileBlocks() const override {
    std::vector<std::pair<BlockPointer, std::shared_ptr<const Block>>> blocks;
    if (bps_ == nullptr) return blocks;
    for (const blockState& bs : bps_->blockStates) {
      // States that hold no block are skipped, so each pair returned has a block that can be read.
      if (bs.block) blocks.emplace_back(bs.blockPtr, bs.block);
    }
    return blocks;
  }

 private:
  const blockPutState* bps_;
};

// Walks the tree of a file of moved-out block changes through the getter.
class changeBlocksInfoReader : public fileBlockInfoReader {
 public:
  changeBlocksInfoReader(Config& config, std::shared_ptr<logger::Logger> log)
      : config_(config), log_(std::move(log)) {}
  base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfos(const base::Context& ctx, const path& p,
                                                                 const KeyMetadata& kmd,
                                                                 const fileBlockGetter& getter) override {
    // The fileData lives for this one call. Blocks come through the caller's getter, and only the
    // infos of the file's indirect blocks are returned.
    fileData fd(p, oxbeam1::UserOrTeamID(), nullptr, kmd, *config_.BlockSplitter(), getter, nullptr, log_);
    return fd.getIndirectFileBlockInfos(ctx);
  }

 private:
  Config& config_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace

// Separates a put that lost to another revision from one that failed for other reasons. The first
// kind can lead to an unmerged branch or a new rekey attempt; the second goes back to the caller.
// An error type missing here is therefore never resolved as a conflict.
bool isRevisionConflict(const base::Error& err) {
  return base::isType<tarnmd::ServerErrorConflictRevision>(err) ||
         base::isType<tarnmd::ServerErrorConflictPrevRoot>(err) ||
         base::isType<tarnmd::ServerErrorConflictDiskUsage>(err) ||
         base::isType<tarnmd::ServerErrorConditionFailed>(err) ||
         base::isType<tarnmd::ServerErrorConflictFolderMapping>(err) || base::isType<MDJournalConflictError>(err);
}

// Offers the blocks that were just put as a source for the moved-out changes, with the reader to
// walk their indirect blocks. Both helpers are locals, so they are valid only during the call.
void loadCachedBlockChangesAfterPut(const base::Context& ctx, Config& config,
                                    const std::shared_ptr<logger::Logger>& log, RootMetadata& md,
                                    const blockPutState* bps) {
  putStateBlocks blocks(bps);
  changeBlocksInfoReader reader(config, log);
  md.loadCachedBlockChanges(ctx, &blocks, reader);
}

// Runs with the writer lock held: finalizes the blocks in the cache, puts the revision, then hands
// over to finishMDWriteLocked for the new head. An error before the put succeeds leaves the head
// as this write found it, except that an exclusive write that meets a conflict first applies the
// server's updates.
base::Error folderBranchOps::finalizeMDWriteLocked(const base::Context& ctx, lockState* lState,
                                                   std::shared_ptr<RootMetadata> md, blockPutState* bps, bool excl,
                                                   const afterWriteFn& afterWrite) {
  mdWriterLock_.AssertLocked(lState);
  // Read before the put, which may change it in md. finishMDWriteLocked compares the two to detect
  // a rebase.
  const tarnmd::ID oldPrevRoot = md->PrevRoot();

  // From here on a started write may finish after its caller gave up.
  TARN_RETURN_IF_ERROR(ctx.Err());
  TARN_RETURN_IF_ERROR(EnableDelayedCancellationWithGracePeriod(ctx, config_.DelayedCancellationGracePeriod()));
  // Until the revision is written its blocks may stay dirty: a write that
  // fails takes them back out of the clean cache.
  struct UnfinalizeUnlessWritten {
    BlockCache& cache;
    const tlf::ID& tlf;
    const blockPutState* bps;
    bool written = false;
    // Runs on every early return until written is set, including a failed session lookup or a
    // failed put.
    ~UnfinalizeUnlessWritten() {
      if (!written) unfinalizeBlocks(cache, tlf, bps);
    }
  } unfinalize{*config_.BlockCache(), folderBranch_.Tlf, bps};
  // The guard above already exists at this point, so a failure partway through is undone as well.
  TARN_RETURN_IF_ERROR(finalizeBlocks(*config_.BlockCache(), folderBranch_.Tlf, bps));
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));

  std::shared_ptr<MDOps> mdops = config_.MDOps();
  // Held from before the put, because the report handler needs the finished revision, which exists
  // only after it.
  flushReportHold flushReports = holdFlushReports(*md);
  TARN_ASSIGN_OR_RETURN(mdWritePut put, putMDOfWriteLocked(ctx, lState, *mdops, md, session.VerifyingKey, excl));
  // The revision now exists, so a later failure in setting the head must not make its blocks dirty
  // again.
  unfinalize.written = true;

  // The rekey queue is told only after the head lock is released.
  const bool enqueueRekey = !put.didUnmergedPut && md->IsRekeySet() && !md->IsWriterMetadataCopiedSet();
  base::Error err = finishMDWriteLocked(ctx, lState, md, bps, oldPrevRoot, put, flushReports, afterWrite);
  // Happens even when finishing returned an error, since the revision asking for the rekey has
  // been put.
  if (enqueueRekey) config_.RekeyQueue()->Enqueue(md->TlfID());
  return err;
}

// Tries the merged put only while the folder is on no branch. Success there ends the method; a
// conflict falls through to an unmerged put. A folder already on a branch goes straight to the
// unmerged put, unless the write is exclusive, which is refused.
base::Result<folderBranchOps::mdWritePut> folderBranchOps::putMDOfWriteLocked(const base::Context& ctx,
                                                                              lockState* lState, MDOps& mdops,
                                                                              const std::shared_ptr<RootMetadata>& md,
                                                                              const tarncrypto::VerifyingKey& key,
                                                                              bool excl) {
  mdWritePut out;
  if (bid_ == NullBranchID) {
    TARN_ASSIGN_OR_RETURN(std::optional<ImmutableRootMetadataPtr> merged,
                          putMergedOfWriteLocked(ctx, lState, mdops, md, key, excl));
    if (merged) {
      out.irmd = std::move(*merged);
      setBranchIDLocked(lState, NullBranchID);
      return out;
    }
    // Keeps the revision number that lost the conflict, to be passed on to conflict resolution.
    // For a folder that was already unmerged it keeps its default.
    out.mergedRev = md->Revision();
  } else if (excl) {
    return ExclOnUnmergedError();
  }

  base::Result<ImmutableRootMetadataPtr> put = mdops.PutUnmerged(ctx, md, key);
  if (put.ok()) {
    out.irmd = *put;
  } else if (isRevisionConflict(put.error())) {
    // A conflict on the branch itself has no further branch to fall back to, so it becomes an
    // error of its own.
    return UnmergedSelfConflictError(put.error());
  } else {
    // Taking the revision as written would move the head past data the
    // server may never have stored; left dirty, the next sync writes it.
    return put.error();
  }
  // Recording the branch makes the next write skip the merged put.
  setBranchIDLocked(lState, md->BID());
  out.didUnmergedPut = true;
  return out;
}

// Has three outcomes: the new revision when the put succeeds, an empty optional when it conflicts
// and the caller may go unmerged, and an error for everything else.
base::Result<std::optional<ImmutableRootMetadataPtr>> folderBranchOps::putMergedOfWriteLocked(
    const base::Context& ctx, lockState* lState, MDOps& mdops, const std::shared_ptr<RootMetadata>& md,
    const tarncrypto::VerifyingKey& key, bool excl) {
  base::Result<ImmutableRootMetadataPtr> put = mdops.Put(ctx, md, key);
  if (put.ok()) return std::optional<ImmutableRootMetadataPtr>(*put);
  if (!isRevisionConflict(put.error())) return put.error();
  log_->CDebugf(ctx, "Conflict: %v", put.error());
  if (excl) {
    // An exclusive write must not fork the folder, so it first catches up with the server's
    // revisions and then reports the conflict. If catching up fails, that error is returned
    // instead. The updates go through the locked variant because the writer lock is already held.
    TARN_RETURN_IF_ERROR(getAndApplyMDUpdates(
        ctx, lState, [this](const base::Context& c, lockState* l, const std::vector<ImmutableRootMetadataPtr>& r) {
          return applyMDUpdatesLocked(c, l, r);
        }));
    return ExclOnUnmergedError();
  }
  return std::optional<ImmutableRootMetadataPtr>();
}

base::Error folderBranchOps::finishMDWriteLocked(const base::Context& ctx, lockState* lState,
                                                 const std::shared_ptr<RootMetadata>& md, const blockPutState* bps,
                                                 const tarnmd::ID& oldPrevRoot, mdWritePut& put,
                                                 flushReportHold& flushReports, const afterWriteFn& afterWrite) {
  loadCachedBlockChangesAfterPut(ctx, config_, log_, *md, bps);
  // Released only once the revision and its block changes are complete, so that a flush reported
  // during the put can be archived with put.irmd.
  flushReports.release([&](tarnmd::Revision) { archiveFlushedRevision(ctx, put.irmd); });

  // A journal may have moved the revision onto a branch while putting it.
  const bool rebased = md->PrevRoot() != oldPrevRoot;
  if (rebased) {
    setBranchIDLocked(lState, md->BID());
    // The put was first taken as merged or unmerged under the old branch; after a rebase no merged
    // revision from it applies, so the default goes to the resolver.
    put.mergedRev = tarnmd::Revision{};
  }

  headLock_.Lock(lState);
  // The lambda lets each step return early and still reach the Unlock below. The head comes first:
  // if it cannot be set, nothing is archived or resolved and afterWrite does not run.
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(setHeadSuccessorLocked(ctx, lState, put.irmd, rebased));
    // With a journal, archiving is left to the flush reports.
    if (!journalEnabled()) fbm_->archiveUnrefBlocks(put.irmd);
    if (rebased || put.didUnmergedPut) cr_->Resolve(ctx, md->Revision(), put.mergedRev);
    // Optional, and called with the head lock still held.
    if (afterWrite) return afterWrite(put.irmd);
    return {};
  }();
  headLock_.Unlock(lState);
  return err;
}

base::Error folderBranchOps::waitForJournalLocked(const base::Context& ctx, lockState* lState,
                                                  JournalServer& jServer) {
  mdWriterLock_.AssertLocked(lState);
  if (!journalEnabled()) return {};
  // A successful wait is not enough, so the status is checked too: a revision end other than 0
  // means revisions remain, and a flush error is reported even when none do.
  TARN_RETURN_IF_ERROR(jServer.Wait(ctx, folderBranch_.Tlf));
  TARN_ASSIGN_OR_RETURN(TLFJournalStatus status, jServer.JournalStatus(folderBranch_.Tlf));
  if (status.RevisionEnd != 0) {
    return base::Wrap(base::NewError(base::Format(
        "Couldn't flush all MD revisions; current revision end for the journal is %d", status.RevisionEnd)));
  }
  if (!status.LastFlushErr.empty()) {
    return base::Wrap(base::NewError(base::Format("Couldn't flush the journal: %s", status.LastFlushErr)));
  }
  return {};
}

// Unlike an ordinary write, a conflict here never leads to an unmerged put: the folder is queued
// for another rekey and the caller gets RekeyConflictError.
base::Error folderBranchOps::finalizeMDRekeyWriteLocked(const base::Context& ctx, lockState* lState,
                                                        std::shared_ptr<RootMetadata> md,
                                                        const tarncrypto::VerifyingKey& lastWriterVerifyingKey) {
  mdWriterLock_.AssertLocked(lState);
  const tarnmd::ID oldPrevRoot = md->PrevRoot();
  std::shared_ptr<MDOps> mdops = config_.MDOps();
  // Without a journal server the config's own MDOps is used and there is nothing to wait for.
  if (base::Result<std::shared_ptr<JournalServer>> jServer = journal_(); jServer.ok()) {
    TARN_RETURN_IF_ERROR(waitForJournalLocked(ctx, lState, **jServer));
    // A rekey goes straight to the server, never through the journal.
    mdops = (*jServer)->delegateMDOps();
  }

  tarncrypto::VerifyingKey key = lastWriterVerifyingKey;
  // When the writer metadata was copied, the last writer's key passed in is kept; otherwise the
  // current session's key is used.
  if (!md->IsWriterMetadataCopiedSet()) {
    TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
    key = session.VerifyingKey;
  }
  base::Result<ImmutableRootMetadataPtr> put = mdops->Put(ctx, md, key);
  if (!put.ok()) {
    if (!isRevisionConflict(put.error())) return put.error();
    config_.RekeyQueue()->Enqueue(md->TlfID());
    return RekeyConflictError(put.error());
  }

  setBranchIDLocked(lState, NullBranchID);
  const bool rebased = md->PrevRoot() != oldPrevRoot;
  if (rebased) {
    setBranchIDLocked(lState, md->BID());
    cr_->Resolve(ctx, md->Revision(), tarnmd::Revision{});
  }
  changeBlocksInfoReader reader(config_, log_);
  // A rekey has no put state, so null is passed for the blocks and only the reader is supplied.
  md->loadCachedBlockChanges(ctx, nullptr, reader);

  headLock_.Lock(lState);
  base::Error err = setHeadSuccessorLocked(ctx, lState, *put, rebased);
  // Moves forward only when the head was set, so the two stay in step.
  if (!err) setLatestMergedRevisionLocked(ctx, lState, md->Revision(), false);
  headLock_.Unlock(lState);
  return err;
}

// Takes the writer lock itself, so the caller must not hold it, and does the whole write from the
// successor revision to the notification.
base::Error folderBranchOps::finalizeGCOp(const base::Context& ctx, std::shared_ptr<GCOp> op) {
  lockState lState = makeFboLockState();
  mdWriterLock_.Lock(&lState);
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> md, getSuccessorMDForWriteLocked(ctx, &lState));
    // Checked before any block is put, so an unmerged folder is refused without side effects on
    // its blocks.
    if (bid_ != NullBranchID || md->MergedStatus() != MergeStatus::Merged) return UnexpectedUnmergedPutError();
    // Must come before the next line, which moves op away.
    md->SetLastGCRevision(op->LatestRev);
    md->AddOp(std::move(op));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<blockPutState> bps, maybeUnembedAndPutBlocks(ctx, md));
    // Taken before the put for the same comparison as in finalizeMDWriteLocked.
    const tarnmd::ID oldPrevRoot = md->PrevRoot();
    TARN_RETURN_IF_ERROR(finalizeBlocks(*config_.BlockCache(), folderBranch_.Tlf, bps.get()));
    TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
    flushReportHold flushReports = holdFlushReports(*md);
    // Conflicts included, every failure is the caller's: collecting garbage
    // never forks the folder.
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr irmd, config_.MDOps()->Put(ctx, md, session.VerifyingKey));

    setBranchIDLocked(&lState, NullBranchID);
    putStateBlocks blocks(bps.get());
    changeBlocksInfoReader reader(config_, log_);
    md->loadCachedBlockChanges(ctx, &blocks, reader);
    flushReports.release([&](tarnmd::Revision) { archiveFlushedRevision(ctx, irmd); });
    const bool rebased = md->PrevRoot() != oldPrevRoot;
    if (rebased) {
      setBranchIDLocked(&lState, md->BID());
      cr_->Resolve(ctx, md->Revision(), tarnmd::Revision{});
    }
    headLock_.Lock(&lState);
    base::Error inner = setHeadSuccessorLocked(ctx, &lState, irmd, rebased);
    // Observers hear of the revision only if it became the head, and while the head lock is still
    // held.
    if (!inner) inner = notifyBatchLocked(ctx, &lState, irmd);
    headLock_.Unlock(&lState);
    return inner;
  }();
  // Reached on every path, because the early returns above leave only the lambda.
  mdWriterLock_.Unlock(&lState);
  return err;
}

}  // namespace libtarn
