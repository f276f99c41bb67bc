// Renames of a folder that no revision of this device writes: the server
// finalized the folder, which the engine mirrors with a finalized copy of
// its head one revision further, or a team got a new name, which the
// engine's head takes on. Both change only the in-memory head.
#include <memory>

#include "libob/username/normalized_username.h"
#include "libtarn/config/config.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "tarnmd/id.h"
#include "tlf/handle_extension.h"

namespace libtarn {

// Replaces the head with its finalized successor under both mdWriterLock and headLock. Nothing is
// returned: each failure is logged and leaves the head as it was, since the head is touched only
// in the last step. Without a head there is nothing to do.
void folderBranchOps::locallyFinalizeTLF(const base::Context& ctx) {
  lockState lState = makeFboLockState();
  mdWriterLock_.Lock(&lState);
  headLock_.Lock(&lState);
  // The steps run in a lambda so that an early return still reaches the two unlocks at the end.
  [&] {
    if (head_ == nullptr) return;
    // Read once, so the handle extension and the final copy carry the same time.
    const base::Time now = config_.Clock()->Now();
    base::Result<tlf::HandleExtension> ext = tlf::NewHandleExtension(
        tlf::HandleExtensionFinalized, 1, libob::NewNormalizedUsername("<unknown>"), now);
    if (!ext.ok()) {
      log_->CErrorf(ctx, "Couldn't make finalized info: %+v", ext.error());
      return;
    }
    const tarncodec::Codec& codec = *config_.Codec();
    base::Result<RootMetadataSigned> final = [&]() -> base::Result<RootMetadataSigned> {
      // The head's own record, with no new signature.
      TARN_ASSIGN_OR_RETURN(RootMetadataSigned wrapped,
                            makeRootMetadataSigned({}, {}, head_->md().bareShared(), base::Time()));
      // Fails on a record that is already final, so a second call logs an error and keeps the
      // finalized head.
      return wrapped.MakeFinalCopy(codec, now, *ext);
    }();
    if (!final.ok()) {
      log_->CErrorf(ctx, "Couldn't finalize MD: %+v", final.error());
      return;
    }
    // The final copy is a different record from the head, so it needs an ID of its own.
    base::Result<tarnmd::ID> mdID = tarnmd::MakeID(codec, final->MD);
    if (!mdID.ok()) {
      log_->CErrorf(ctx, "Couldn't get finalized MD ID: %+v", mdID.error());
      return;
    }
    // Built from the final copy and not from the old head, so that the new name includes the
    // finalized extension. The head's extra metadata still applies and is reused for the new
    // revision too.
    base::Result<tlf::Handle> bareHandle = final->MD.get()->MakeBareTlfHandle(head_->md().Extra());
    if (!bareHandle.ok()) {
      log_->CErrorf(ctx, "Couldn't get finalized bare handle: %+v", bareHandle.error());
      return;
    }
    base::Result<TlfHandle> handle = MakeTlfHandle(ctx, *bareHandle, *config_.VEVUV());
    if (!handle.ok()) {
      log_->CErrorf(ctx, "Couldn't get finalized handle: %+v", handle.error());
      return;
    }
    std::shared_ptr<MutableBareRootMetadata> bare = final->MD.get();
    if (bare == nullptr) {
      log_->CErrorf(ctx, "Couldn't get finalized mutable bare MD: %+v", base::Error());
      return;
    }
    auto md = std::make_shared<const RootMetadata>(
        makeRootMetadata(bare, head_->md().extraShared(), std::make_shared<const TlfHandle>(*handle)));
    // Only this engine holds the revision: no writer key, no time, not put.
    auto irmd = std::make_shared<const ImmutableRootMetadata>(md, tarncrypto::VerifyingKey(), *mdID, base::Time(),
                                                              false);
    // The copy is one revision further than the head, 11 after 10 for instance, so it goes in as a
    // successor.
    if (base::Error err = setHeadSuccessorLocked(ctx, &lState, irmd, false)) {
      log_->CErrorf(ctx, "Couldn't set finalized MD: %+v", err);
    }
  }();
  headLock_.Unlock(&lState);
  mdWriterLock_.Unlock(&lState);
}

// Gives the folder's head the team's new name if the folder belongs to that team. The caller's
// context is not used: the method makes its own and cancels it on both ways out.
void folderBranchOps::TeamNameChanged(const base::Context&, const oxbeam1::TeamID& tid) {
  auto [ctx, cancel] = newCtxWithFBOID();
  log_->CDebugf(ctx, "Starting name change for team %s", tid);
  const oxbeam1::UserOrTeamID team = tid.AsUserOrTeam();
  // Looked up before the locks are taken, so that no other operation waits on the lookup.
  base::Result<libob::NormalizedUsername> newName = config_.VEVUV()->GetNormalizedUsername(ctx, team);
  if (!newName.ok()) {
    log_->CWarningf(ctx, "Error getting new team name: %+v", newName.error());
    cancel();
    return;
  }

  lockState lState = makeFboLockState();
  mdWriterLock_.Lock(&lState);
  headLock_.Lock(&lState);
  std::shared_ptr<const TlfHandle> changed;
  // The init-capture is there because `ctx` is a structured binding, which C++17 does not let a
  // lambda capture directly.
  [&, &ctx = ctx] {
    if (head_ == nullptr) {
      log_->CWarningf(ctx, "No head to update");
      return;
    }
    // Refers into head_, so it may be used only until head_ is replaced below; the log line and
    // the new handle are finished by then.
    const TlfHandle& oldHandle = head_->GetTlfHandle();
    const CanonicalTlfName name(newName->String());
    // A repeated notice ends here, with the head object untouched and no observer told.
    if (oldHandle.GetCanonicalName() == name) {
      log_->CDebugf(ctx, "Name didn't change: %s", name);
      return;
    }
    if (oldHandle.FirstResolvedWriter() != team) {
      log_->CWarningf(ctx, "Old handle doesn't include changed team ID: %s", oldHandle.FirstResolvedWriter());
      return;
    }
    // A copy of the old map. The check above ensures that the team is already in it, so this
    // renames an entry and adds none.
    ResolvedUsers writers = oldHandle.resolvedWriters();
    writers[team] = *newName;
    TlfHandle newHandle(oldHandle.Type(), std::move(writers), oldHandle.resolvedReaders(),
                        oldHandle.UnresolvedWriters(), oldHandle.UnresolvedReaders(), oldHandle.ConflictInfo(),
                        oldHandle.FinalizedInfo(), name);
    // The head is immutable and may be shared with readers, so the new name goes into a deep copy.
    base::Result<RootMetadata> copy = head_->md().deepCopy(*config_.Codec());
    base::Error err = copy.ok() ? copy->updateFromTlfHandle(*config_.Codec(), newHandle) : copy.error();
    if (err) {
      log_->CWarningf(ctx, "Error copying head: %+v", err);
      return;
    }
    log_->CDebugf(ctx, "Team name changed from %s to %s", oldHandle.GetCanonicalName(), newHandle.GetCanonicalName());
    // The same revision under a new name: trust, latest merged revision and
    // status stay as they are.
    head_ = std::make_shared<const ImmutableRootMetadata>(
        std::make_shared<const RootMetadata>(std::move(*copy)), head_->LastModifyingWriterVerifyingKey(),
        head_->MdID(), head_->LocalTimestamp(), head_->putToServer());
    // Set only after the head was replaced, so a null `changed` means that there is nothing to
    // report.
    changed = std::make_shared<const TlfHandle>(std::move(newHandle));
  }();
  // Observers are told outside the engine's locks.
  headLock_.Unlock(&lState);
  mdWriterLock_.Unlock(&lState);
  if (changed) observers_->tlfHandleChange(ctx, changed);
  cancel();
}

}  // namespace libtarn
