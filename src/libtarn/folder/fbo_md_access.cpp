// Getting the head for reading, writing and rekeying: who may read, write
// and rekey, how a missing head is fetched and installed, and when the
// folder's users are identified.
#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {

// Serves reads from a trusted head only and never fetches one. Without such a head it returns
// MDWriteNeededInRequest; getMDForReadNeedIdentifyOnMaybeFirstAccess answers that by taking
// mdWriterLock, while getMDForReadHelper passes the error on.
base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMDForReadLocked(const base::Context& ctx,
                                                                           lockState* lState, mdReadType rtype) {
  // Any other type is a programming error and ends the process.
  if (rtype != mdReadType::mdReadNoIdentify && rtype != mdReadType::mdReadNeedIdentify) {
    base::Fatal("Invalid rtype in getMDLockedForRead");
  }
  ImmutableRootMetadataPtr md = getTrustedHead(lState);
  // Fetching or creating the head needs the metadata-writer lock.
  if (md == nullptr) return MDWriteNeededInRequest();
  if (rtype == mdReadType::mdReadNeedIdentify) TARN_RETURN_IF_ERROR(identifyOnce(ctx, *md));
  return md;
}

// Returns an empty error if the session's user may read the folder. The callers leave out public
// folders, which need no check.
base::Error folderBranchOps::checkReaderLocked(const base::Context& ctx, const ImmutableRootMetadata& md) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<const SessionInfo> session, readSession_.Get(ctx, *vevuv));
  TARN_ASSIGN_OR_RETURN(bool isReader, md.md().IsReader(ctx, *vevuv, session->UID));
  if (!isReader) {
    return NewReadAccessError(md.GetTlfHandle(), session->Name, md.GetTlfHandle().GetCanonicalPath());
  }
  return {};
}

base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMDForReadHelper(const base::Context& ctx,
                                                                           lockState* lState, mdReadType rtype) {
  // The head comes first because the folder's type and its readers are taken from it.
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForReadLocked(ctx, lState, rtype));
  // Everyone may read a public folder.
  if (md->TlfID().Type() == tlf::Type::Public) return md;
  TARN_RETURN_IF_ERROR(checkReaderLocked(ctx, *md));
  return md;
}

base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMDForReadNoIdentify(const base::Context& ctx,
                                                                               lockState* lState) {
  return getMDForReadHelper(ctx, lState, mdReadType::mdReadNoIdentify);
}

base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMDForReadNeedIdentify(const base::Context& ctx,
                                                                                 lockState* lState) {
  return getMDForReadHelper(ctx, lState, mdReadType::mdReadNeedIdentify);
}

// Tries without mdWriterLock first and takes it only if there is no trusted head. Success may
// carry a null pointer, meaning that the folder has no metadata yet, so a caller has to test the
// pointer as well as the result. No lock of a higher level may be held on entry, because
// mdWriterLock comes first in the order.
base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMDForReadNeedIdentifyOnMaybeFirstAccess(
    const base::Context& ctx, lockState* lState) {
  base::Result<ImmutableRootMetadataPtr> md = getMDForReadLocked(ctx, lState, mdReadType::mdReadNeedIdentify);
  if (!md.ok() && base::isType<MDWriteNeededInRequest>(md.error())) {
    // Held to the end, so that the head is fetched at most once at a time.
    mdWriterLock_.Lock(lState);
    // Looks for a trusted head again before fetching, so a thread that waited for the lock uses
    // the head its predecessor installed.
    base::Result<ImmutableRootMetadataPtr> result = firstAccessReadLocked(ctx, lState);
    mdWriterLock_.Unlock(lState);
    return result;
  }
  return checkFirstAccessRead(ctx, std::move(md));
}

base::Result<ImmutableRootMetadataPtr> folderBranchOps::firstAccessReadLocked(const base::Context& ctx,
                                                                              lockState* lState) {
  // mdWrite here means a trusted head and an identify, not a right to write: only read access is
  // checked afterwards, so a mere reader can be the first to open the folder.
  return checkFirstAccessRead(ctx, getMDForWriteOrRekeyLocked(ctx, lState, mdUpdateType::mdWrite));
}

base::Result<ImmutableRootMetadataPtr> folderBranchOps::checkFirstAccessRead(
    const base::Context& ctx, base::Result<ImmutableRootMetadataPtr> md) {
  if (!md.ok()) {
    // No metadata yet: the caller creates the folder.
    if (base::causeIs<NoMergedMDError>(md.error())) return ImmutableRootMetadataPtr();
    return md.error();
  }
  if ((*md)->TlfID().Type() != tlf::Type::Public) TARN_RETURN_IF_ERROR(checkReaderLocked(ctx, **md));
  return md;
}

// Gets the head, fetching it if necessary, and identifies the folder's users for a write. A rekey
// skips the identify.
base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMDForWriteOrRekeyLocked(const base::Context& ctx,
                                                                                   lockState* lState,
                                                                                   mdUpdateType mdType) {
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, fetchHeadForWriteOrRekeyLocked(ctx, lState, mdType));
  // The identify runs with the head lock released, under mdWriterLock only.
  if (mdType == mdUpdateType::mdWrite) TARN_RETURN_IF_ERROR(identifyOnce(ctx, *md));
  return md;
}

base::Result<ImmutableRootMetadataPtr> folderBranchOps::fetchHeadForWriteOrRekeyLocked(const base::Context& ctx,
                                                                                       lockState* lState,
                                                                                       mdUpdateType mdType) {
  // With a trusted head there is no fetch, and the lock assertion below is not reached.
  if (ImmutableRootMetadataPtr head = getTrustedHead(lState)) return head;
  mdWriterLock_.AssertLocked(lState);

  std::shared_ptr<MDOps> mdops = config_.MDOps();
  // Both branches are fetched because the choice of head depends on both.
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr unmerged,
                        mdops->GetUnmergedForTLF(ctx, folderBranch_.Tlf, NullBranchID));
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr merged, mdops->GetForTLF(ctx, folderBranch_.Tlf));
  // An error even if an unmerged revision exists, since the merged revision number is needed
  // below.
  if (merged == nullptr) return base::Wrap(NoMergedMDError(folderBranch_.Tlf));

  ImmutableRootMetadataPtr md = merged;
  // An unmerged revision becomes the head, and the merged one only supplies the latest merged
  // number. With unmerged revision 12 and merged revision 10, the head is 12 and the latest merged
  // revision is 10.
  if (unmerged != nullptr) {
    md = unmerged;
    headLock_.Lock(lState);
    setLatestMergedRevisionLocked(ctx, lState, merged->md().Revision(), false);
    headLock_.Unlock(lState);
  }

  // A revision this device cannot decrypt is only good for a rekey.
  const RootMetadata& rmd = md->md();
  // A directory as root entry shows that the private data could be read. Without it, the revision
  // passes only if it is initialized and not readable, that is, if keys are missing. One that
  // claims to be readable but has no root directory is an error.
  if (rmd.Data().Dir.Type != EntryType::Dir && !(rmd.IsInitialized() && !rmd.IsReadable())) {
    return base::Wrap(base::NewError(base::Format("Got undecryptable RMD for %s: initialized=%t, readable=%t",
                                                  folderBranch_.Tlf, rmd.IsInitialized(), rmd.IsReadable())));
  }

  headLock_.Lock(lState);
  headTrustStatus trust = headTrustStatus::headTrusted;
  if (mdType == mdUpdateType::mdRekey) {
    // A head installed meanwhile wins.
    if (head_ != nullptr) {
      // Copied while headLock is held, since head_ may change once it is released.
      ImmutableRootMetadataPtr head = head_;
      headLock_.Unlock(lState);
      return head;
    }
    // A head fetched for a rekey is installed as untrusted, so later reads and writes do not take
    // it for a checked one.
    trust = headTrustStatus::headUntrusted;
  }
  // The error is returned only after the unlock, so that no way out keeps headLock.
  base::Error err = setHeadLocked(ctx, lState, md, trust);
  headLock_.Unlock(lState);
  if (err) return err;
  return md;
}

// Returns the head if the current user may write with this device's key. The file name serves only
// the error message.
base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMDForWriteLockedForFilename(const base::Context& ctx,
                                                                                       lockState* lState,
                                                                                       const std::string& filename) {
  mdWriterLock_.AssertLocked(lState);
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteOrRekeyLocked(ctx, lState, mdUpdateType::mdWrite));
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv->GetCurrentSession(ctx));
  // Takes the verifying key as well as the user, unlike the reader check.
  TARN_ASSIGN_OR_RETURN(bool isWriter, md->md().IsWriter(ctx, *vevuv, session.UID, session.VerifyingKey));
  if (!isWriter) return NewWriteAccessError(&md->GetTlfHandle(), session.Name, filename);
  return md;
}

// Builds the next revision as a separate, mutable object; the head it starts from is const and
// stays as it is. `isWriter` must be the result of a check already made, as none is made here.
base::Result<std::shared_ptr<RootMetadata>> folderBranchOps::makeSuccessor(const base::Context& ctx,
                                                                          const ImmutableRootMetadata& md,
                                                                          bool isWriter) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(RootMetadata next,
                        md.md().MakeSuccessor(ctx, config_.MetadataVersion(), *config_.Codec(),
                                              config_.Crypto()->cryptoPure(), *config_.KeyManager(), *vevuv, *vevuv,
                                              md.MdID(), isWriter));
  return std::make_shared<RootMetadata>(std::move(next));
}

base::Result<std::shared_ptr<RootMetadata>> folderBranchOps::getSuccessorMDForWriteLockedForFilename(
    const base::Context& ctx, lockState* lState, const std::string& filename) {
  mdWriterLock_.AssertLocked(lState);
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteLockedForFilename(ctx, lState, filename));
  // Passing true is right because the call above has already refused anyone who is not a writer.
  return makeSuccessor(ctx, *md, true);
}

base::Result<std::shared_ptr<RootMetadata>> folderBranchOps::getSuccessorMDForWriteLocked(const base::Context& ctx,
                                                                                         lockState* lState) {
  return getSuccessorMDForWriteLockedForFilename(ctx, lState, "");
}

// Prepares a successor for a rekey, which readers may do as well as writers. It can start from a
// head that this device cannot decrypt, since fetchHeadForWriteOrRekeyLocked lets such a revision
// through.
base::Result<folderBranchOps::rekeyWriteMD> folderBranchOps::getMDForRekeyWriteLocked(const base::Context& ctx,
                                                                                     lockState* lState) {
  mdWriterLock_.AssertLocked(lState);
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteOrRekeyLocked(ctx, lState, mdUpdateType::mdRekey));
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv->GetCurrentSession(ctx));
  const TlfHandle& handle = md->GetTlfHandle();

  // The handle answers for user folders only; a team folder asks the team.
  bool isReader = false;
  bool isWriter = false;
  if (handle.Type() == tlf::Type::SingleTeam) {
    TARN_ASSIGN_OR_RETURN(isReader, md->md().IsReader(ctx, *vevuv, session.UID));
    TARN_ASSIGN_OR_RETURN(isWriter, md->md().IsWriter(ctx, *vevuv, session.UID, session.VerifyingKey));
  } else {
    isReader = handle.IsReader(session.UID.AsUserOrTeam());
    isWriter = handle.IsWriter(session.UID.AsUserOrTeam());
  }
  // Writers pass this test only if they count as readers too.
  if (!isReader) return NewRekeyPermissionError(handle, session.Name);

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> next, makeSuccessor(ctx, *md, isWriter));
  // A reader may not change the writer part of the metadata.
  if (!isWriter && !next->IsWriterMetadataCopiedSet()) return NewRekeyPermissionError(handle, session.Name);
  // The last writer's key and the rekey flag are taken from the old head, not from the successor.
  return rekeyWriteMD{std::move(next), md->LastModifyingWriterVerifyingKey(), md->md().IsRekeySet()};
}

// Returns the newest revision that does not depend on the local journal.
base::Result<ImmutableRootMetadataPtr> folderBranchOps::getMostRecentFullyMergedMD(const base::Context& ctx) {
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision rev, getJournalPredecessorRevision(ctx));
  // Revision 0 stands for no journal predecessor, so the current head is the answer. It goes
  // through the usual reader check, without an identify.
  if (tarnmd::Number(rev) == 0) {
    lockState lState = makeFboLockState();
    return getMDForReadHelper(ctx, &lState, mdReadType::mdReadNoIdentify);
  }
  // Asks for a range of one: for predecessor 5 it requests 5 to 5 and accepts only a single,
  // non-null result that really has number 5.
  TARN_ASSIGN_OR_RETURN(std::vector<ImmutableRootMetadataPtr> rmds,
                        config_.MDOps()->GetRange(ctx, folderBranch_.Tlf, rev, rev));
  if (rmds.size() != 1 || rmds[0] == nullptr || rmds[0]->md().Revision() != rev) {
    return base::Wrap(base::NewError(base::Format("Single expected revision %d not found", rev)));
  }
  log_->CDebugf(ctx, "Most recent fully merged revision is %d", rev);
  return rmds[0];
}

// Uses the configured clock, so a clock set by a test governs these times too.
int64_t folderBranchOps::nowUnixNano() { return config_.Clock()->Now().UnixNano(); }

}  // namespace libtarn
