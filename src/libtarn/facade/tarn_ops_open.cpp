// Opening a folder from its handle: finding or creating its metadata, giving
// its engine the first head, and its root node. The only place a folder's
// first revision is made.
#include <mutex>

#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/identify/identify.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/identify_behavior.h"

namespace libtarn {

// Reads the merged metadata and, when create is set, makes the missing first revision. On success
// there are three outcomes: metadata that existed (initialized false), metadata made just now
// (initialized true), or a null md with only an ID when create is false. Callers must therefore
// check md before using it.
base::Result<TARNOpsStandard::masterMD> TARNOpsStandard::getOrInitializeNewMDMaster(const base::Context& ctx,
                                                                                    MDOps& mdops,
                                                                                    const TlfHandlePtr& h,
                                                                                    bool create, FavoritesOp fop) {
  auto result = [&]() -> base::Result<masterMD> {
    auto got = mdops.GetForHandle(ctx, *h, MergeStatus::Merged);
    // An error may arrive together with a value; its ID is then kept beside the error, otherwise
    // the null ID stands in.
    if (!got.ok()) return {masterMD{false, nullptr, got.has_value() ? got.value().id : tlf::ID()}, got.error()};
    masterMD out{false, got.value().md, got.value().id};
    if (out.md != nullptr) return out;
    // Without an ID there is no folder-branch to make an engine for, so this fails even when
    // create is set.
    if (out.id == tlf::NullID) return base::NewError("No ID or MD");
    if (!create) return out;
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> fbo, getOpsByHandle(ctx, h, FolderBranch{out.id, ""}, fop));
    if (base::Error err = engine_.setInitialHeadToNew(ctx, *fbo, out.id, h)) return err;
    // setInitialHeadToNew answers only with an error or success, so the metadata is read a second
    // time to get what the server now holds. When this read fails, the ID is still returned with
    // the error.
    auto again = mdops.GetForHandle(ctx, *h, MergeStatus::Merged);
    if (!again.ok()) return {masterMD{true, nullptr, out.id}, again.error()};
    return masterMD{true, again.value().md, again.value().id};
  }();
  // Folders that exist are identified here only for the behaviours that always identify.
  if (result.ok() && !result.value().initialized) {
    // A folder initialized a moment ago skips this step. A failed identify replaces the result, so
    // the caller gets no metadata.
    auto ei = getExtendedIdentify(ctx);
    if (ei && oxbeam1::AlwaysRunIdentify(ei->behavior())) {
      if (base::Error err = identifyHandle(ctx, *config_.VEVUV(), *config_.VEVUV(), *h)) return err;
    }
  }
  return result;
}

// Looks the engine up without making one: a folder that was never opened gets no prompt and no log
// line. opsLock_ is held during the engine call, so that call must not come back for the lock.
void TARNOpsStandard::promptRekeyIfOpen(const base::Context& ctx, const FolderBranch& fb, const TlfHandle& h) {
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  auto it = ops_.find(fb);
  if (it == ops_.end()) return;
  log_->CDebugf(ctx, "Triggering a paper prompt rekey on folder access due to unreadable MD for %s",
                h.GetCanonicalPath());
  engine_.requestPaperPromptRekey(ctx, *it->second);
}

// Tries the unmerged metadata first, then the merged, creating it if allowed. Whatever is found
// must be readable before an engine is made and given its head. The work sits in a lambda so that
// every way out passes the one closing log line.
base::Result<NodeAndEntry> TARNOpsStandard::getMaybeCreateRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                                   const BranchName& branch, bool create) {
  log_->CDebugf(ctx, "getMaybeCreateRootNode(%s, %v, %v)", h->GetCanonicalPath(), branch, create);
  auto result = [&]() -> base::Result<NodeAndEntry> {
    // An unmerged branch takes precedence over the merged history.
    auto unmerged = config_.MDOps()->GetForHandle(ctx, *h, MergeStatus::Unmerged);
    if (!unmerged.ok()) return unmerged.error();
    ImmutableRootMetadataPtr md = unmerged.value().md;
    if (md == nullptr) {
      auto master = getOrInitializeNewMDMaster(ctx, *config_.MDOps(), h, create, FavoritesOp::FavoritesOpAdd);
      if (!master.ok()) return master.error();
      if (master.value().initialized) {
        // Finds the same engine that getOrInitializeNewMDMaster used, since the folder-branch is
        // equal; the call is repeated to mark the favorite as newly created. The engine got its
        // head there, so the root node can be asked for at once.
        TARN_ASSIGN_OR_RETURN(
            std::shared_ptr<folderBranchOps> fbo,
            getOpsByHandle(ctx, h, FolderBranch{master.value().id, ""}, FavoritesOp::FavoritesOpAddNewlyCreated));
        return engine_.getRootNode(ctx, *fbo);
      }
      md = master.value().md;
      if (md == nullptr) {
        // Known by name only: remembered and made a favorite, nothing written.
        if (base::Error err = identifyHandle(ctx, *config_.VEVUV(), *config_.VEVUV(), *h)) return err;
        TARN_RETURN_IF_ERROR(
            getOpsByHandle(ctx, h, FolderBranch{master.value().id, ""}, FavoritesOp::FavoritesOpAdd).error());
        // Success with a null node: this is how GetRootNode tells its caller that the folder has
        // no revision yet.
        return NodeAndEntry{};
      }
    }
    const FolderBranch fb{md->TlfID(), branch};
    if (base::Error err = isReadableOrError(ctx, *config_.VEVUV(), *md)) {
      // No engine is made for a folder this device cannot read.
      promptRekeyIfOpen(ctx, fb, *h);
      return err;
    }
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> fbo,
                          getOpsByHandle(ctx, h, fb, FavoritesOp::FavoritesOpAdd));
    // The head goes in before the root node is asked for, so the engine answers from a folder
    // whose metadata it has.
    if (base::Error err = engine_.setInitialHeadFromServer(ctx, *fbo, md)) return err;
    auto root = engine_.getRootNode(ctx, *fbo);
    if (!root.ok()) return root.error();
    // A favorite that cannot be added is logged and the root is returned all the same.
    if (base::Error err = fbo->doFavoritesOp(ctx, *favs_, FavoritesOp::FavoritesOpAdd, h)) {
      log_->CDebugf(ctx, "Couldn't add favorite: %v", err);
    }
    return root;
  }();
  log_->CDebugf(ctx, "Done: %#v", result.error());
  return result;
}

base::Result<NodeAndEntry> TARNOpsStandard::GetOrCreateRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                                const BranchName& branch) {
  return getMaybeCreateRootNode(ctx, h, branch, true);
}

base::Result<NodeAndEntry> TARNOpsStandard::GetRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                        const BranchName& branch) {
  return getMaybeCreateRootNode(ctx, h, branch, false);
}

// Takes the metadata from an engine already filed under the folder's name if that engine has a
// head, and otherwise from the server, creating the first revision when there is none. On success
// the metadata is never null.
base::Result<ImmutableRootMetadataPtr> TARNOpsStandard::getMDByHandle(const base::Context& ctx,
                                                                      const TlfHandlePtr& h, FavoritesOp fop) {
  std::shared_ptr<folderBranchOps> fbo;
  {
    // The lock covers only the search. The copied shared_ptr keeps the engine alive afterwards,
    // and the head is read unlocked.
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    if (auto it = opsByFav_.find(h->ToFavorite()); it != opsByFav_.end()) fbo = it->second;
  }
  if (fbo) {
    lockState lState = makeFboLockState();
    auto head = fbo->getMDForReadNeedIdentifyOnMaybeFirstAccess(ctx, &lState);
    if (!head.ok()) return head.error();
    if (head.value() != nullptr) return head.value();
  }
  auto got = config_.MDOps()->GetForHandle(ctx, *h, MergeStatus::Unmerged);
  if (!got.ok()) return got.error();
  ImmutableRootMetadataPtr md = got.value().md;
  if (md == nullptr) {
    // The folder is created when it has no metadata yet.
    const FavoritesOp createOp = fop == FavoritesOp::FavoritesOpAdd ? FavoritesOp::FavoritesOpAddNewlyCreated : fop;
    auto master = getOrInitializeNewMDMaster(ctx, *config_.MDOps(), h, true, createOp);
    if (!master.ok()) return master.error();
    md = master.value().md;
    // Even with create set, md can be null here: the second read in getOrInitializeNewMDMaster may
    // succeed and still bring no metadata.
    if (md == nullptr) return base::NewError("No ID or MD");
  }
  // An engine found above without a head is reused. One made during creation was not handed back,
  // so it is looked up again by its folder-branch.
  if (!fbo) {
    TARN_ASSIGN_OR_RETURN(fbo, getOpsByHandle(ctx, h, FolderBranch{md->TlfID(), ""}, fop));
  }
  if (base::Error err = engine_.setInitialHeadFromServer(ctx, *fbo, md)) return err;
  return md;
}

base::Result<TLFCryptKeysAndID> TARNOpsStandard::GetTLFCryptKeys(const base::Context& ctx, const TlfHandlePtr& h) {
  log_->CDebugf(ctx, "GetTLFCryptKeys(%s)", h->GetCanonicalPath());
  auto result = [&]() -> base::Result<TLFCryptKeysAndID> {
    auto md = getMDByHandle(ctx, h, FavoritesOp::FavoritesOpNoChange);
    if (!md.ok()) return md.error();
    // The keys may come with an error, or the error alone. Either way the folder's ID is filled in
    // and both parts are returned, so a caller can use the ID although the keys failed.
    auto keys = config_.KeyManager()->GetTLFCryptKeyOfAllGenerations(ctx, *md.value());
    TLFCryptKeysAndID out{keys.has_value() ? keys.value() : std::vector<tarncrypto::TLFCryptKey>{},
                          md.value()->TlfID()};
    return {std::move(out), keys.error()};
  }();
  log_->CDebugf(ctx, "Done: %+v", result.error());
  return result;
}

base::Result<tlf::ID> TARNOpsStandard::GetTLFID(const base::Context& ctx, const TlfHandlePtr& h) {
  log_->CDebugf(ctx, "GetTLFID(%s)", h->GetCanonicalPath());
  auto result = [&]() -> base::Result<tlf::ID> {
    auto md = getMDByHandle(ctx, h, FavoritesOp::FavoritesOpNoChange);
    if (!md.ok()) return md.error();
    return md.value()->TlfID();
  }();
  log_->CDebugf(ctx, "Done: %+v", result.error());
  return result;
}

}  // namespace libtarn
