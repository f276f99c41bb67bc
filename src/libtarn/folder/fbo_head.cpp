// The head revision of a folder-branch engine: reading it, installing it as
// a first head, a successor, a predecessor or a resolved head, its trust,
// the branch ID that follows it, the latest merged revision, and the
// once-per-period identify of the folder's users.
#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/reporter/notifications.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

base::Error PlainError(std::string text) { return base::Wrap(base::NewError(std::move(text))); }

// True when the change list was moved out to a block of its own, so Info holds a non-zero pointer,
// and the operations have not been read back into Ops. The cast narrows the comparison to the
// BlockPointer part of Info, so its other fields have no say.
bool HasUnswappedBlockChanges(const RootMetadata& md) {
  const BlockChanges& changes = md.Data().Changes;
  return static_cast<const BlockPointer&>(changes.Info) != BlockPointer{} && changes.Ops.empty();
}

}  // namespace

// Held in a static so that setHeadLocked can pick this cause out with causeIs and carry on, while
// other errors from getJournalPredecessorRevision stop it.
const base::Error& errNoFlushedRevisions() {
  static const base::Error err = base::NewError("No flushed MDs yet");
  return err;
}

const base::Error& errNoMergedRevWhileStaged() {
  static const base::Error err = base::NewError("Cannot find most recent merged revision while staged");
  return err;
}

// Returns null while the head is untrusted, and that path leaves before noteHeadReadLocked, so
// such a call counts as no read: neither the backoff nor the timestamp moves. The shared pointer
// is copied under the lock and keeps the revision alive after a later head replaces it.
ImmutableRootMetadataPtr folderBranchOps::getTrustedHead(lockState* lState) {
  headLock_.RLock(lState);
  if (headStatus_ == headTrustStatus::headUntrusted) {
    headLock_.RUnlock(lState);
    return nullptr;
  }
  ImmutableRootMetadataPtr head = head_;
  noteHeadReadLocked();
  headLock_.RUnlock(lState);
  return head;
}

// Takes the head and its trust in one hold of the lock, so the pair always matches. Unlike
// getTrustedHead it notes a read even when the head is untrusted or null, and the caller has to
// look at the status.
std::pair<ImmutableRootMetadataPtr, headTrustStatus> folderBranchOps::getHead(lockState* lState) {
  headLock_.RLock(lState);
  std::pair<ImmutableRootMetadataPtr, headTrustStatus> result{head_, headStatus_};
  noteHeadReadLocked();
  headLock_.RUnlock(lState);
  return result;
}

// Runs inside the read hold of headLock_ taken by getTrustedHead and getHead. Without a metadata
// server the backoff is skipped, but the timestamp still moves.
void folderBranchOps::noteHeadReadLocked() {
  // Every head read pushes the next fast-forward check back.
  if (std::shared_ptr<MDServer> server = config_.MDServer()) server->FastForwardBackoff();
  updateLastGetHeadTimestamp();
}

// Needs its own mutex: callers hold headLock_ only for reading, so several of them can get here at
// once and would otherwise write lastGetHead_ together.
void folderBranchOps::updateLastGetHeadTimestamp() {
  const base::Time now = config_.Clock()->Now();
  std::lock_guard guard(muLastGetHead_);
  lastGetHead_ = now;
}

base::Time folderBranchOps::lastGetHeadForTest() {
  std::lock_guard guard(muLastGetHead_);
  return lastGetHead_;
}

bool folderBranchOps::journalEnabled() {
  base::Result<std::shared_ptr<JournalServer>> server = journal_();
  return server.ok() && (*server)->JournalEnabled(folderBranch_.Tlf);
}

bool folderBranchOps::isMasterBranch(lockState* lState) {
  mdWriterLock_.Lock(lState);
  const bool master = bid_ == NullBranchID;
  mdWriterLock_.Unlock(lState);
  return master;
}

bool folderBranchOps::isMasterBranchLocked(lockState* lState) {
  mdWriterLock_.AssertLocked(lState);
  return bid_ == NullBranchID;
}

// Gives the revision just before the journal's first entry, which is the last one flushed: a
// journal starting at 7 yields 6. Zero means there is no journal or an empty one, so the caller
// must choose a value itself. A start of 1 has nothing before it and yields errNoFlushedRevisions
// instead of zero, which keeps the two cases apart.
base::Result<tarnmd::Revision> folderBranchOps::getJournalPredecessorRevision(const base::Context&) {
  base::Result<std::shared_ptr<JournalServer>> server = journal_();
  if (!server.ok()) return tarnmd::Revision{};
  base::Result<TLFJournalStatus> status = (*server)->JournalStatus(folderBranch_.Tlf);
  if (!status.ok()) return tarnmd::Revision{};  // no journal for this folder
  // Checked before the start revision, because on a branch the journal's start does not tell where
  // the merged history ends. setHeadLocked passes this error on and installs no head.
  if (status->BranchID != NullBranchID.String()) return errNoMergedRevWhileStaged();
  if (status->RevisionStart == 0) return tarnmd::Revision{};
  if (status->RevisionStart == 1) return errNoFlushedRevisions();
  return tarnmd::Revision(status->RevisionStart - 1);
}

// The resolver hears of a real change only, but that includes the return to the null branch. The
// conflict summaries are cleared whenever the null branch is set, even if it was set already.
void folderBranchOps::setBranchIDLocked(lockState* lState, const BranchID& bid) {
  mdWriterLock_.AssertLocked(lState);
  if (bid_ != bid) cr_->BeginNewBranch();
  bid_ = bid;
  if (bid == NullBranchID) status_.setCRSummary({}, {});
}

// Needs a non-null head_, as it reads it at once. Equal folder IDs are enough to turn the existing
// untrusted head into a trusted one; on a mismatch the status stays untrusted and the caller gets
// MDTlfIDMismatch.
base::Error folderBranchOps::validateHeadLocked(const base::Context& ctx, lockState* lState,
                                               const ImmutableRootMetadata& md) {
  headLock_.AssertLocked(lState);
  if (head_->TlfID() == md.TlfID()) {
    headStatus_ = headTrustStatus::headTrusted;
    return {};
  }
  log_->CCriticalf(ctx, "Fake untrusted TLF encountered %v %v %v %v", head_->TlfID(), md.TlfID(), head_->MdID(),
                   md.MdID());
  return MDTlfIDMismatch(head_->TlfID(), md.TlfID());
}

// The one place that assigns head_; the other setters check their own preconditions and end here.
// Both locks must be held for writing. An error return leaves head_ as it was, since the
// assignment comes after the last check that can fail.
base::Error folderBranchOps::setHeadLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md,
                                          headTrustStatus headStatus) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);

  // Both values are taken before head_ is replaced, since the steps after the assignment still
  // need to know what the old head was like.
  const bool isFirstHead = head_ == nullptr;
  const bool wasReadable = !isFirstHead && head_->md().IsReadable();
  if (!isFirstHead) {
    // Trust never goes down: an untrusted revision may only be the first head.
    if (headStatus == headTrustStatus::headUntrusted) {
      base::Fatal("setHeadLocked: Trying to set an untrusted head over an existing head");
    }
    if (headStatus_ == headTrustStatus::headUntrusted) {
      TARN_RETURN_IF_ERROR(validateHeadLocked(ctx, lState, *md));
      // The same revision arriving again has done its work by confirming the trust, so the old
      // head object stays and nothing is logged or notified. A different revision goes on and
      // replaces it.
      if (head_->MdID() == md->MdID()) return {};
    }
    // With a trusted head a repeated ID is a caller's mistake and ends the process, so callers
    // must drop duplicates before they get here.
    if (head_->MdID() == md->MdID()) base::Fatal(base::Format("Re-putting the same MD: %s", md->MdID()));
  }

  log_->CDebugf(ctx, "Setting head revision to %d", md->md().Revision());

  const bool merged = md->md().MergedStatus() == MergeStatus::Merged;
  // A first head that is unmerged means the folder was left on a branch. The engine adopts that
  // branch ID and queues a resolution; the merged revision is passed as zero, because this path
  // has not learned one.
  if (isFirstHead && !merged) {
    setBranchIDLocked(lState, md->md().BID());
    cr_->Resolve(ctx, md->md().Revision(), tarnmd::Revision{});
  } else if (merged && journalEnabled()) {
    // With a journal, the head may be ahead of the server, so the latest merged revision comes
    // from where the journal starts. For a head at 5, a journal from 7 gives 6 and an empty one
    // gives 5. If nothing was ever flushed, the value stays unset and the head is still installed.
    if (isFirstHead) {
      base::Result<tarnmd::Revision> pred = getJournalPredecessorRevision(ctx);
      if (!pred.ok()) {
        if (!base::causeIs(pred.error(), errNoFlushedRevisions())) return pred.error();
      } else if (tarnmd::Number(*pred) > 0) {
        setLatestMergedRevisionLocked(ctx, lState, *pred, false);
      } else {
        setLatestMergedRevisionLocked(ctx, lState, md->md().Revision(), false);
      }
    } else if (md->putToServer()) {
      setLatestMergedRevisionLocked(ctx, lState, md->md().Revision(), false);
    }
  } else if (merged) {
    setLatestMergedRevisionLocked(ctx, lState, md->md().Revision(), false);
  }

  // Outside minimal mode the operations must be in memory before the revision becomes the head.
  if (!isMinimal() && HasUnswappedBlockChanges(md->md())) {
    return PlainError("Must swap in block changes before setting head");
  }

  head_ = md;
  // Only a first head needs this: a later one is reached with the status already trusted, or just
  // made so by validateHeadLocked.
  if (isFirstHead && headStatus == headTrustStatus::headTrusted) headStatus_ = headTrustStatus::headTrusted;
  status_.setRootMetadata(md);

  // Tied to the first head, so later heads do not start the task again. The test is on the branch
  // name, not the branch ID, so a first head that is unmerged starts it too.
  if (isFirstHead && folderBranch_.Branch.empty() && config_.Mode() != InitMode::SingleOp) startUpdateTaskLocked();

  // Fires on the step from unreadable to readable, and a missing head counts as unreadable. Later
  // readable heads stay silent.
  if (!wasReadable && md->md().IsReadable()) {
    config_.Reporter()->Notify(ctx, mdReadSuccessNotification(md->GetTlfHandle()));
  }
  return {};
}

// For a folder just created: there must be no head yet and the revision must be 1.
// setInitialHeadTrustedLocked is the variant that takes a first head of any revision.
base::Error folderBranchOps::setNewInitialHeadLocked(const base::Context& ctx, lockState* lState,
                                                    ImmutableRootMetadataPtr md) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  if (head_ != nullptr) return PlainError("Unexpected non-nil head in setNewInitialHeadLocked");
  if (tarnmd::Number(md->md().Revision()) != 1) {
    return PlainError(
        base::Format("setNewInitialHeadLocked unexpectedly called with revision %d", md->md().Revision()));
  }
  return setHeadLocked(ctx, lState, std::move(md), headTrustStatus::headTrusted);
}

base::Error folderBranchOps::setInitialHeadTrustedLocked(const base::Context& ctx, lockState* lState,
                                                        ImmutableRootMetadataPtr md) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  if (head_ != nullptr) return PlainError("Unexpected non-nil head in setInitialHeadUntrustedLocked");
  return setHeadLocked(ctx, lState, std::move(md), headTrustStatus::headTrusted);
}

// Moves the head forward. Without a head, the revision becomes the first trusted one with no
// successor or handle check. A rebased revision need not follow the current head directly, so only
// its handle is checked.
base::Error folderBranchOps::setHeadSuccessorLocked(const base::Context& ctx, lockState* lState,
                                                   ImmutableRootMetadataPtr md, bool rebased) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  if (head_ == nullptr) return setInitialHeadTrustedLocked(ctx, lState, std::move(md));
  if (!rebased) TARN_RETURN_IF_ERROR(head_->CheckValidSuccessor(head_->MdID(), *md));

  const TlfHandle& oldHandle = head_->GetTlfHandle();
  const TlfHandle& newHandle = md->GetTlfHandle();
  // The folder's name may change only by resolution: alice#bob@twitter may become alice#bob, but a
  // handle with another writer is refused.
  TARN_ASSIGN_OR_RETURN(resolvesToResult resolved,
                        ResolvesTo(ctx, *config_.Codec(), *config_.VEVUV(), oldHandle, newHandle));
  if (!resolved.resolvesTo) {
    return IncompatibleHandleError(oldHandle.GetCanonicalName(), resolved.partiallyResolved.GetCanonicalName(),
                                   newHandle.GetCanonicalName());
  }
  // The names are copied here because oldHandle is a reference into the current head, which
  // setHeadLocked may release when it replaces head_.
  const auto oldName = oldHandle.GetCanonicalName();
  const auto newName = newHandle.GetCanonicalName();
  // `md` stays alive as the new head, and with it `newHandle`.
  TARN_RETURN_IF_ERROR(setHeadLocked(ctx, lState, md, headTrustStatus::headTrusted));
  if (oldName != newName) {
    log_->CDebugf(ctx, "Handle changed (%s -> %s)", oldName, newName);
    // The pointer handed out refers to the handle but shares ownership of the whole revision, so
    // an observer may keep it after the head has moved on.
    observers_->tlfHandleChange(ctx, std::shared_ptr<const TlfHandle>(md, &md->GetTlfHandle()));
    // The last identify was for the old handle, so its mark is dropped and the next identifyOnce
    // runs again.
    identify_.forget();
  }
  return {};
}

// Steps the head back by one revision on an unmerged branch. Revision 1 has no predecessor and
// merged history is not stepped back, so both are refused.
base::Error folderBranchOps::setHeadPredecessorLocked(const base::Context& ctx, lockState* lState,
                                                     ImmutableRootMetadataPtr md) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  if (head_ == nullptr) return PlainError("Unexpected nil head in setHeadPredecessorLocked");
  if (tarnmd::Number(head_->md().Revision()) <= 1) {
    return PlainError(
        base::Format("setHeadPredecessorLocked unexpectedly called with revision %d", head_->md().Revision()));
  }
  if (head_->md().MergedStatus() == MergeStatus::Merged) {
    return PlainError("Unexpected merged head in setHeadPredecessorLocked");
  }
  // The roles are swapped here: the current head must be a valid successor of the revision being
  // installed.
  TARN_RETURN_IF_ERROR(md->CheckValidSuccessor(md->MdID(), *head_));
  // Going back, the handles must be equal; unlike in setHeadSuccessorLocked, resolving to one
  // another is not enough.
  TARN_ASSIGN_OR_RETURN(bool equal, head_->GetTlfHandle().Equals(*config_.Codec(), md->GetTlfHandle()));
  if (!equal) {
    return PlainError(base::Format("head handle %v unexpectedly not equal to new handle = %v",
                                   head_->GetTlfHandle().String(), md->GetTlfHandle().String()));
  }
  return setHeadLocked(ctx, lState, std::move(md), headTrustStatus::headTrusted);
}

// Replaces an unmerged head with a merged one. There is no successor check, as the merged revision
// does not have to follow the branch's last one. The branch ID is left alone here;
// setBranchIDLocked changes it.
base::Error folderBranchOps::setHeadConflictResolvedLocked(const base::Context& ctx, lockState* lState,
                                                          ImmutableRootMetadataPtr md) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  // Without a head there is nothing to resolve; refuse rather than guess.
  if (head_ == nullptr) return PlainError("Unexpected nil head in setHeadConflictResolvedLocked");
  if (head_->md().MergedStatus() == MergeStatus::Merged) {
    return PlainError("Unexpected merged head in setHeadConflictResolvedLocked");
  }
  if (md->md().MergedStatus() == MergeStatus::Unmerged) {
    return PlainError("Unexpected unmerged update in setHeadConflictResolvedLocked");
  }
  return setHeadLocked(ctx, lState, std::move(md), headTrustStatus::headTrusted);
}

// The callback's result decides whether the identify counts as done: true sets the mark, while
// false or an error leaves it unset, so the next call identifies again. The three chat behaviours
// identify again even when the mark is set.
base::Error folderBranchOps::identifyOnce(const base::Context& ctx, const ReadOnlyRootMetadata& md) {
  const oxbeam1::TLFIdentifyBehavior behavior = getIdentifyBehavior(ctx);
  const bool chat = behavior == oxbeam1::TLFIdentifyBehavior::CHAT_CLI ||
                    behavior == oxbeam1::TLFIdentifyBehavior::CHAT_GUI ||
                    behavior == oxbeam1::TLFIdentifyBehavior::CHAT_GUI_STRICT;
  return identify_.runOnce(chat, [&]() -> base::Result<bool> {
    const TlfHandle& h = md.GetTlfHandle();
    log_->CDebugf(ctx, "Running identifies on %s", h.GetCanonicalPath());
    std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
    if (base::Error err = identifyHandle(ctx, *vevuv, *vevuv, h)) {
      log_->CDebugf(ctx, "Identify finished with error: %v", err);
      return err;
    }
    // For CHAT_GUI, broken proofs do not come back as an error; they are collected in the
    // context's extended identify and have to be looked up there.
    if (behavior == oxbeam1::TLFIdentifyBehavior::CHAT_GUI &&
        !getExtendedIdentify(ctx)->getTlfBreakAndClose().Breaks.empty()) {
      log_->CDebugf(ctx, "Identify finished with no error but broken proof warnings");
      return false;
    }
    if (behavior == oxbeam1::TLFIdentifyBehavior::CHAT_SKIP) {
      log_->CDebugf(ctx, "Identify skipped");
      return false;
    }
    log_->CDebugf(ctx, "Identify finished successfully");
    return true;
  });
}

bool folderBranchOps::identifyDoneForTest() { return identify_.done(); }

// A read or a write hold of headLock_ will do. Zero means there is no head.
tarnmd::Revision folderBranchOps::getCurrMDRevisionLocked(lockState* lState) {
  headLock_.AssertAnyLocked(lState);
  return head_ == nullptr ? tarnmd::Revision{} : head_->md().Revision();
}

tarnmd::Revision folderBranchOps::getCurrMDRevision(lockState* lState) {
  headLock_.RLock(lState);
  const tarnmd::Revision rev = getCurrMDRevisionLocked(lState);
  headLock_.RUnlock(lState);
  return rev;
}

tarnmd::Revision folderBranchOps::getLatestMergedRevision(lockState* lState) {
  headLock_.RLock(lState);
  const tarnmd::Revision rev = latestMergedRevision_;
  headLock_.RUnlock(lState);
  return rev;
}

// Moves forward only, unless allowBackward is set: from 5, a 3 is ignored, or taken with the flag,
// and another 5 changes nothing. Zero stands for "not set yet" and is fatal even with the flag.
void folderBranchOps::setLatestMergedRevisionLocked(const base::Context& ctx, lockState* lState,
                                                    tarnmd::Revision rev, bool allowBackward) {
  headLock_.AssertLocked(lState);
  if (tarnmd::Number(rev) == 0) base::Fatal("Cannot set latest merged revision to an uninitialized value");
  if (latestMergedRevision_ < rev || allowBackward) {
    latestMergedRevision_ = rev;
    log_->CDebugf(ctx, "Updated latestMergedRevision to %d.", rev);
    return;
  }
  log_->CDebugf(ctx, "Local latestMergedRevision (%d) is higher than the new revision (%d); won't update.",
                latestMergedRevision_, rev);
}

}  // namespace libtarn
