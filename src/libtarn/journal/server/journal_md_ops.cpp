// The journal's metadata operations: reads prefer what the folder's journal
// holds and the server lacks, a range joins the server's older revisions to
// the journal's newer ones, and writes go into the journal.
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/journal/server/journal_wrappers.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/private_data.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libtarn {

namespace {

// Metadata calls are answered from a folder's journal where it can answer and passed to the
// delegate otherwise. Head reads go through getHeadFromJournal, where a null pointer without an
// error means the journal has no answer. Range reads go through getRange, which asks the journal
// first and fills in the older part from the delegate. Writes go to the journal, then tell the
// journal server of a change, and reach the delegate only if there is no journal or it turns out
// to be disabled. That last case is what isDisabled detects; other journal errors go back to the
// caller.
bool isDisabled(const base::Error& err) { return base::causeIs<errTLFJournalDisabled>(err); }

}  // namespace

// Turns one journal entry into the form callers use: the bare metadata is wrapped with its handle,
// its private part is decrypted, and the result is sealed with the entry's own ID and local
// timestamp.
base::Result<ImmutableRootMetadataPtr> journalMDOps::convertImmutableBareRMDToIRMD(
    const base::Context& ctx, const ImmutableBareRootMetadata& ibrmd, std::shared_ptr<const TlfHandle> handle,
    const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) {
  if (ibrmd.empty()) return base::NewError("MutableBareRootMetadataNoImplError");
  Config& config = jServer_->config();
  auto rmd = std::make_shared<RootMetadata>(makeRootMetadata(ibrmd.md, ibrmd.extra, std::move(handle)));
  std::shared_ptr<tarncodec::Codec> codec = config.Codec();
  std::shared_ptr<Crypto> crypto = config.Crypto();
  std::shared_ptr<BlockCache> bcache = config.BlockCache();
  std::shared_ptr<BlockOps> bops = config.BlockOps();
  std::shared_ptr<KeyManager> keys = config.KeyManager();
  std::shared_ptr<blockChangesReader> changesReader = config.BlockChangesReader();
  // The readers are built from dereferenced and raw pointers, so the shared pointers above must
  // stay in scope until the decryption has returned.
  const privateDataReaders readers{*codec, crypto->cryptoPure(), *bcache, *bops, *keys, config.Mode(),
                                   changesReader.get(), *jServer_->log()};
  TARN_ASSIGN_OR_RETURN(PrivateMetadata pmd,
                        decryptMDPrivateData(ctx, readers, uid, rmd->GetSerializedPrivateMetadata(), *rmd, rmd));
  // The decrypted data must be in place before the next line, which wraps the object as immutable.
  rmd->Data() = std::move(pmd);
  return MakeImmutableRootMetadata(rmd, key, ibrmd.mdID, ibrmd.localTimestamp, false);
}

// Gives the journal's head if it has the wanted merge status. A null result is not a failure: it
// covers no journal, a disabled or empty one, and a head of the other status, and callers then ask
// the delegate.
base::Result<ImmutableRootMetadataPtr> journalMDOps::getHeadFromJournal(const base::Context& ctx,
                                                                        const tlf::ID& id, BranchID bid,
                                                                        MergeStatus mStatus,
                                                                        const TlfHandle* handle) {
  std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(id, handle);
  if (!j) return ImmutableRootMetadataPtr();
  // A caller that wants an unmerged head without knowing its branch passes NullBranchID, as
  // GetForHandle does. The journal's current branch is filled in here, so that the lookup below is
  // made on that branch.
  if (mStatus == MergeStatus::Unmerged && bid == NullBranchID) {
    base::Result<BranchID> journalBID = j->getBranchID();
    if (!journalBID.ok()) {
      // A journal can be found above and still report itself disabled here, so this counts as
      // having no journal.
      if (isDisabled(journalBID.error())) return ImmutableRootMetadataPtr();
      return journalBID.error();
    }
    bid = *journalBID;
  }
  base::Result<ImmutableBareRootMetadata> head = j->getMDHead(ctx, bid);
  if (!head.ok()) {
    if (isDisabled(head.error())) return ImmutableRootMetadataPtr();
    return head.error();
  }
  // A merged read while the journal is on a branch ends here with null, so GetForTLF goes on to
  // the delegate's merged head instead of returning the branch's.
  if (head->empty() || head->md->MergedStatus() != mStatus) return ImmutableRootMetadataPtr();
  // A head on another branch than the one asked for is an error, not a reason to ask the delegate.
  // If bid is still NullBranchID at this point, there is nothing to compare and the check is
  // skipped.
  if (mStatus == MergeStatus::Unmerged && bid != NullBranchID && bid != head->md->BID()) {
    return base::NewError(base::Format("Expected branch ID %s, got %s", bid, head->md->BID()));
  }
  Config& config = jServer_->config();
  TARN_ASSIGN_OR_RETURN(tlf::Handle bareHandle, head->MakeBareTlfHandleWithExtra());
  TARN_ASSIGN_OR_RETURN(TlfHandle headHandle, MakeTlfHandle(ctx, bareHandle, *config.VEVUV()));
  std::shared_ptr<const TlfHandle> useHandle;
  if (handle == nullptr) {
    useHandle = std::make_shared<const TlfHandle>(std::move(headHandle));
  } else {
    // The handle the caller holds and the one stored in the head may be written differently, so
    // they are compared by resolving both. If they match, the result carries a copy of the
    // caller's handle, not the head's.
    TARN_RETURN_IF_ERROR(MutuallyResolvesTo(ctx, *config.Codec(), *config.VEVUV(), headHandle, *handle,
                                            head->md->RevisionNumber(), head->md->TlfID(),
                                            jServer_->log().get().get()));
    useHandle = std::make_shared<const TlfHandle>(*handle);
  }
  return convertImmutableBareRMDToIRMD(ctx, *head, std::move(useHandle), j->uid(), j->key());
}

// Converts the journal's entries between start and stop. An empty vector has the meaning null has
// in getHeadFromJournal. Unlike there, a NullBranchID is not replaced by the journal's branch but
// handed to getMDRange as it is.
base::Result<std::vector<ImmutableRootMetadataPtr>> journalMDOps::getRangeFromJournal(
    const base::Context& ctx, const tlf::ID& id, const BranchID& bid, MergeStatus mStatus, tarnmd::Revision start,
    tarnmd::Revision stop) {
  std::vector<ImmutableRootMetadataPtr> out;
  std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(id, nullptr);
  if (!j) return out;
  base::Result<std::vector<ImmutableBareRootMetadata>> ibrmds = j->getMDRange(ctx, bid, start, stop);
  if (!ibrmds.ok()) {
    if (isDisabled(ibrmds.error())) return out;
    return ibrmds.error();
  }
  if (ibrmds->empty()) return out;
  // Only the last entry is checked for merge status and branch, and the handle is built from it
  // too. The entries before it are taken to agree with it.
  const ImmutableBareRootMetadata& head = ibrmds->back();
  if (head.md->MergedStatus() != mStatus) return out;
  if (mStatus == MergeStatus::Unmerged && bid != NullBranchID && bid != head.md->BID()) {
    return base::NewError(base::Format("Expected branch ID %s, got %s", bid, head.md->BID()));
  }
  TARN_ASSIGN_OR_RETURN(tlf::Handle bareHandle, head.MakeBareTlfHandleWithExtra());
  TARN_ASSIGN_OR_RETURN(TlfHandle handle, MakeTlfHandle(ctx, bareHandle, *jServer_->config().VEVUV()));
  // One handle is shared by the whole range, which saves resolving it again for each revision.
  auto shared = std::make_shared<const TlfHandle>(std::move(handle));
  for (const ImmutableBareRootMetadata& ibrmd : *ibrmds) {
    // One entry that cannot be converted fails the whole range, so callers never get a list with a
    // hole in it.
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr irmd,
                          convertImmutableBareRMDToIRMD(ctx, ibrmd, shared, j->uid(), j->key()));
    out.push_back(std::move(irmd));
  }
  return out;
}

// The journal is looked up by folder ID, which a handle does not give, so the server is asked
// first. This read therefore fails when the server call fails, even if the journal holds the head.
base::Result<MDForHandle> journalMDOps::GetForHandle(const base::Context& ctx, const TlfHandle& handle,
                                                     MergeStatus mStatus) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: GetForHandle %+v %s", handle.GetCanonicalPath(), mStatus);
  // The work runs in a lambda so that its early returns, those inside the macros included, still
  // reach the closing trace line.
  base::Result<MDForHandle> result = [&]() -> base::Result<MDForHandle> {
    TARN_ASSIGN_OR_RETURN(tlf::Handle bare, handle.ToBareHandle());
    TARN_ASSIGN_OR_RETURN(MDServerHead head, jServer_->config().MDServer()->GetForHandle(ctx, bare, mStatus));
    // Of the server's answer only the ID is used; the metadata comes from the journal or the
    // delegate.
    const tlf::ID id = head.id;
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr irmd,
                          getHeadFromJournal(ctx, id, NullBranchID, mStatus, &handle));
    if (irmd) {
      if (irmd->TlfID() != id) {
        return base::NewError(base::Format("Expected RMD to have TLF ID %s, but got %s", id, irmd->TlfID()));
      }
      return MDForHandle{id, std::move(irmd)};
    }
    TARN_ASSIGN_OR_RETURN(MDForHandle fromDelegate, delegate_->GetForHandle(ctx, handle, mStatus));
    // A folder without metadata of this status is not an error: the caller still gets its ID, with
    // a null md.
    if (!fromDelegate.md) return MDForHandle{id, nullptr};
    // The delegate was given the handle and not the ID found above, so its answer has to be
    // checked against that ID.
    if (fromDelegate.md->TlfID() != id) {
      return base::NewError(
          base::Format("Expected RMD to have TLF ID %s, but got %s", id, fromDelegate.md->TlfID()));
    }
    return MDForHandle{id, std::move(fromDelegate.md)};
  }();
  log.LazyTrace(ctx, "jMDOps: GetForHandle %+v %s done (err=%v)", handle.GetCanonicalPath(), mStatus,
                result.error());
  return result;
}

base::Result<ImmutableRootMetadataPtr> journalMDOps::GetForTLF(const base::Context& ctx, const tlf::ID& id) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: GetForTLF %s", id);
  base::Result<ImmutableRootMetadataPtr> result = [&]() -> base::Result<ImmutableRootMetadataPtr> {
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr irmd,
                          getHeadFromJournal(ctx, id, NullBranchID, MergeStatus::Merged, nullptr));
    if (irmd) return irmd;
    return delegate_->GetForTLF(ctx, id);
  }();
  log.LazyTrace(ctx, "jMDOps: GetForTLF %s done (err=%v)", id, result.error());
  return result;
}

// A NullBranchID is accepted here: the journal part then uses whatever branch the journal is on,
// while the delegate gets the bid unchanged.
base::Result<ImmutableRootMetadataPtr> journalMDOps::GetUnmergedForTLF(const base::Context& ctx, const tlf::ID& id,
                                                                       const BranchID& bid) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: GetUnmergedForTLF %s %s", id, bid);
  base::Result<ImmutableRootMetadataPtr> result = [&]() -> base::Result<ImmutableRootMetadataPtr> {
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr irmd,
                          getHeadFromJournal(ctx, id, bid, MergeStatus::Unmerged, nullptr));
    if (irmd) return irmd;
    return delegate_->GetUnmergedForTLF(ctx, id, bid);
  }();
  log.LazyTrace(ctx, "jMDOps: GetUnmergedForTLF %s %s done (err=%v)", id, bid, result.error());
  return result;
}

// Joins the two sources into one run of revisions. With start 5, stop 12 and a journal holding 9
// to 12, delegateStep is asked for 5 to 8, and the journal's four revisions are appended to its
// answer.
base::Result<std::vector<ImmutableRootMetadataPtr>> journalMDOps::getRange(
    const base::Context& ctx, const tlf::ID& id, const BranchID& bid, MergeStatus mStatus, tarnmd::Revision start,
    tarnmd::Revision stop, const rangeStep& delegateStep) {
  TARN_ASSIGN_OR_RETURN(std::vector<ImmutableRootMetadataPtr> fromJournal,
                        getRangeFromJournal(ctx, id, bid, mStatus, start, stop));
  // The journal reaches back to start, so the server has nothing older to add and is not asked.
  if (!fromJournal.empty() && fromJournal.front()->md().Revision() == start) return fromJournal;
  // For this branch the server is not asked at all, so the result may be empty or begin later than
  // start. The test has to come before the empty case below, which would call the delegate.
  if (bid == PendingLocalSquashBranchID) return fromJournal;
  if (fromJournal.empty()) return delegateStep(start, stop);
  const tarnmd::Revision journalFirst = fromJournal.front()->md().Revision();
  const tarnmd::Revision serverStop{Number(journalFirst) - 1};
  TARN_ASSIGN_OR_RETURN(std::vector<ImmutableRootMetadataPtr> fromServer, delegateStep(start, serverStop));
  // With no older revisions on the server, the journal's part is returned alone: in the example
  // above it begins at 9, although 5 was asked for.
  if (fromServer.empty()) return fromJournal;
  const tarnmd::Revision serverLast = fromServer.back()->md().Revision();
  // The server's part must end right before the journal's. If it gave 5 to 7 in the example,
  // revision 8 would be missing from the middle, so the call fails with "Expected last server rev
  // 8, got 7".
  if (serverLast != serverStop) {
    return base::NewError(base::Format("Expected last server rev %d, got %d", serverStop, serverLast));
  }
  // Server revisions are the older ones, so the journal's go after them to keep the list
  // ascending.
  fromServer.insert(fromServer.end(), fromJournal.begin(), fromJournal.end());
  return fromServer;
}

base::Result<std::vector<ImmutableRootMetadataPtr>> journalMDOps::GetRange(const base::Context& ctx,
                                                                           const tlf::ID& id,
                                                                           tarnmd::Revision start,
                                                                           tarnmd::Revision stop) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: GetRange %s %d-%d", id, start, stop);
  auto result = getRange(ctx, id, NullBranchID, MergeStatus::Merged, start, stop,
                         [&](tarnmd::Revision a, tarnmd::Revision b) { return delegate_->GetRange(ctx, id, a, b); });
  log.LazyTrace(ctx, "jMDOps: GetRange %s %d-%d done (err=%v)", id, start, stop, result.error());
  return result;
}

// The same bid goes to the journal and to the delegate, so both halves of a joined range are asked
// for on one branch.
base::Result<std::vector<ImmutableRootMetadataPtr>> journalMDOps::GetUnmergedRange(const base::Context& ctx,
                                                                                   const tlf::ID& id,
                                                                                   const BranchID& bid,
                                                                                   tarnmd::Revision start,
                                                                                   tarnmd::Revision stop) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: GetUnmergedRange %s %d-%d", id, start, stop);
  auto result = getRange(ctx, id, bid, MergeStatus::Unmerged, start, stop, [&](tarnmd::Revision a, tarnmd::Revision b) {
    return delegate_->GetUnmergedRange(ctx, id, bid, a, b);
  });
  log.LazyTrace(ctx, "jMDOps: GetUnmergedRange %s %d-%d done (err=%v)", id, start, stop, result.error());
  return result;
}

base::Result<ImmutableRootMetadataPtr> journalMDOps::Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                         const tarncrypto::VerifyingKey& verifyingKey) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: Put %s %d", md->TlfID(), md->Revision());
  base::Result<ImmutableRootMetadataPtr> result = [&]() -> base::Result<ImmutableRootMetadataPtr> {
    if (std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(md->TlfID(), &md->GetTlfHandle())) {
      // md is passed as a copy of the pointer and not moved, since the delegate call below needs
      // it if the journal is disabled.
      base::Result<ImmutableRootMetadataPtr> put = j->putMD(ctx, md, verifyingKey);
      jServer_->noteChange();
      // Only a disabled journal lets the write go on to the delegate. After another error, falling
      // through could send this revision to the server while earlier ones still wait in the
      // journal.
      if (put.ok() || !isDisabled(put.error())) return put;
    }
    return delegate_->Put(ctx, md, verifyingKey);
  }();
  log.LazyTrace(ctx, "jMDOps: Put %s %d done (err=%v)", md->TlfID(), md->Revision(), result.error());
  return result;
}

base::Result<ImmutableRootMetadataPtr> journalMDOps::PutUnmerged(const base::Context& ctx,
                                                                 std::shared_ptr<RootMetadata> md,
                                                                 const tarncrypto::VerifyingKey& verifyingKey) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: PutUnmerged %s %d", md->TlfID(), md->Revision());
  base::Result<ImmutableRootMetadataPtr> result = [&]() -> base::Result<ImmutableRootMetadataPtr> {
    if (std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(md->TlfID(), &md->GetTlfHandle())) {
      // This changes the caller's object. If putMD then reports the journal disabled, the delegate
      // gets md already marked; without a journal it gets md as the caller passed it.
      md->SetUnmerged();
      base::Result<ImmutableRootMetadataPtr> put = j->putMD(ctx, md, verifyingKey);
      jServer_->noteChange();
      if (put.ok() || !isDisabled(put.error())) return put;
    }
    return delegate_->PutUnmerged(ctx, md, verifyingKey);
  }();
  log.LazyTrace(ctx, "jMDOps: PutUnmerged %s %d done (err=%v)", md->TlfID(), md->Revision(), result.error());
  return result;
}

// Unlike the other writes, this one goes on to the delegate after the journal has succeeded, since
// the branch may have revisions in both places. A journal error other than disabled stops it
// before the delegate is called.
base::Error journalMDOps::PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: PruneBranch %s %s", id, bid);
  base::Error err = [&]() -> base::Error {
    if (std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(id, nullptr)) {
      base::Error cleared = j->clearMDs(ctx, bid);
      jServer_->noteChange();
      if (cleared && !isDisabled(cleared)) return cleared;
    }
    return delegate_->PruneBranch(ctx, id, bid);
  }();
  log.LazyTrace(ctx, "jMDOps: PruneBranch %s %s (err=%v)", id, bid, err);
  return err;
}

base::Result<ImmutableRootMetadataPtr> journalMDOps::ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                                   const BranchID& bid,
                                                                   const std::vector<tarnblock::ID>& blocksToDelete,
                                                                   std::shared_ptr<RootMetadata> md,
                                                                   const tarncrypto::VerifyingKey& verifyingKey) {
  const traceLogger& log = jServer_->log();
  log.LazyTrace(ctx, "jMDOps: ResolveBranch %s %s", id, bid);
  base::Result<ImmutableRootMetadataPtr> result = [&]() -> base::Result<ImmutableRootMetadataPtr> {
    if (std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(id, &md->GetTlfHandle())) {
      // The journal takes the resolving revision and the list of blocks to delete in one call. The
      // delegate gets the same arguments only when there is no journal or it is disabled.
      base::Result<ImmutableRootMetadataPtr> resolved = j->resolveBranch(ctx, bid, blocksToDelete, md, verifyingKey);
      jServer_->noteChange();
      if (resolved.ok() || !isDisabled(resolved.error())) return resolved;
    }
    return delegate_->ResolveBranch(ctx, id, bid, blocksToDelete, md, verifyingKey);
  }();
  log.LazyTrace(ctx, "jMDOps: ResolveBranch %s %s (err=%v)", id, bid, result.error());
  return result;
}

}  // namespace libtarn
