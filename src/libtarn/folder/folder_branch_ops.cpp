#include "libtarn/folder/folder_branch_ops.h"

#include <optional>
#include <utility>

#include "base/error.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/errors/errors.h"
#include "libtarn/favorites/favorites.h"
#include "libtarn/folder/fbo_block_state_adapter.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folderblocks/block_changes_reader.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/rekey/rekey_fsm.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

std::string LoggerName(const FolderBranch& fb) {
  std::string name = "FBO " + fb.Tlf.String().substr(0, 8);
  if (!fb.Branch.empty()) name += " " + fb.Branch;
  return name;
}

base::Error Declined(const char* operation) {
  return base::Wrap(base::NewError(std::string(operation) + " is not supported by folderBranchOps"));
}

}  // namespace

folderBranchOps::folderBranchOps(const base::Context& ctx, Config& config, FolderBranch fb, fboComponents parts)
    : config_(config),
      folderBranch_(std::move(fb)),
      journal_(parts.journal ? parts.journal : [&config] { return GetJournalServer(config); }),
      mdWriterLock_(fboMDWriter),
      headLock_(fboHead, NewRWLocker()),
      log_(config.MakeLogger(LoggerName(folderBranch_))),
      deferLog_(log_->CloneWithAddedDepth(1)),
      nodeCache_(config.Mode() == InitMode::Minimal ? nullptr : newNodeCacheStandard(folderBranch_, log_)),
      observers_(std::make_shared<observerList>()),
      identify_([&config] { return config.Clock()->Now(); }),
      status_(config, nodeCache_, journal_) {
  log_->CInfof(ctx, "Created new folder-branch for %s", folderBranch_.Tlf.String());
  newConflictResolver_ = std::move(parts.newConflictResolver);
  newBlockManager_ = std::move(parts.newBlockManager);
  newEditHistory_ = std::move(parts.newEditHistory);
  newRekeyFSM_ = std::move(parts.newRekeyFSM);
  blocks_ = parts.newBlockState ? parts.newBlockState(config, *this) : newFolderBlockState(config, *this);
  prepper_ = std::make_unique<folderUpdatePrepper>(config, folderBranch_, blocks_, log_);
  changesReader_ = newBlockChangesReader(config, log_);
  setBackgroundCalls(std::move(parts.background));
}

void folderBranchOps::Start() {
  cr_ = newConflictResolver_(config_, *this);
  fbm_ = newBlockManager_(config_, folderBranch_, *this);
  editHistory_ = newEditHistory_(config_, *this, log_);
  rekeyFSM_ = newRekeyFSM_(*this);
  if (config_.DoBackgroundFlushes()) flusher_ = std::thread([this] { backgroundFlusher(); });
}

folderBranchOps::~folderBranchOps() {
  // An engine dropped without Shutdown still stops its tasks.
  shutdownChan_.Set();
  if (flusher_.joinable()) flusher_.join();
  if (updateTask_.joinable()) updateTask_.join();
  (void)tasks_.Shutdown(base::Context::Background());  // no deadline: waits for every task
  (void)detachedWrites_.Wait(base::Context::Background());
  // The block manager's work calls into the engine: it ends while the
  // engine's parts are still there.
  if (fbm_ && !fbmStopped_) {
    fbm_->shutdown();
    (void)fbm_->waitForShutdown(base::Context::Background());
  }
}

bool folderBranchOps::isMinimal() const { return config_.Mode() == InitMode::Minimal; }

base::Error folderBranchOps::Shutdown(const base::Context& ctx) {
  // A failed check is reported, but the engine still stops: its tasks must
  // not outlive the configuration they use.
  base::Error checkErr;
  if (CheckStateOnShutdown(config_)) checkErr = checkStateOnShutdown(ctx);
  if (checkErr && ctx.Err() && base::causeIs(checkErr, ctx.Err())) {
    // The stop's time ran out before the check ended: nothing is known to
    // be wrong with the folder.
    log_->CWarningf(ctx, "The merged state of folder %s was not checked before the stop's time ran out",
                    folderBranch_.Tlf);
    checkErr = {};
  }
  base::Error archiveErr = archiveFlushedAtStop(ctx);
  if (!checkErr) checkErr = archiveErr;
  shutdownChan_.Set();
  // The flusher ends its pass at once: the pass's sync sees the shutdown,
  // and goes on as a detached write.
  if (flusher_.joinable()) flusher_.join();
  (void)merkleFetches_.Wait(ctx);  // bounded by ctx; nothing to do about a timeout here
  waitForDetachedWrites(ctx);
  archiveErr = archiveWrittenAtStop(ctx);
  if (!checkErr) checkErr = archiveErr;
  if (cr_) cr_->Shutdown();  // none before Start
  if (fbm_) fbm_->shutdown();
  if (editHistory_) editHistory_->Shutdown();
  if (rekeyFSM_) rekeyFSM_->Shutdown();
  lockState lState = makeFboLockState();
  headLock_.RLock(&lState);
  const std::optional<base::Event> updateDone = updateDoneChan_;
  headLock_.RUnlock(&lState);
  // Every part is stopped whatever an earlier wait gave; the first error is
  // the one reported.
  base::Error err = checkErr;
  auto keep = [&err](base::Error e) {
    if (!err) err = std::move(e);
  };
  // The update task watches shutdownChan_; wait for it to notice.
  if (updateDone) keep(updateDone->Wait(ctx));
  // The block manager's loops and the jobs they gave up on call into the
  // engine, the journal and the servers, which stop and go after the engine.
  if (fbm_) {
    base::Error fbmErr = fbm_->waitForShutdown(ctx);
    fbmStopped_ = !fbmErr;
    keep(std::move(fbmErr));
  }
  // runUnlessShutdown gave up on its tasks and cancelled them; they may still
  // be finishing their step.
  keep(tasks_.Shutdown(ctx));
  return err;
}

void folderBranchOps::waitForDetachedWrites(const base::Context& ctx) {
  if (!detachedWrites_.Wait(ctx)) return;
  // A write whose caller gave up, the stop's own sync past its deadline
  // among them, still uses the registry's parts, which stop after the
  // engine; its waits end with its context, so it ends on its own.
  log_->CWarningf(ctx, "Waiting past the stop's deadline for writes still running");
  (void)detachedWrites_.Wait(base::Context::Background());
}

bool folderBranchOps::updateTaskStartedForTest() {
  lockState lState = makeFboLockState();
  headLock_.RLock(&lState);
  const bool started = updateDoneChan_.has_value();
  headLock_.RUnlock(&lState);
  return started;
}

void folderBranchOps::markForReIdentifyIfNeeded(base::Time now, base::Duration validity) {
  if (std::optional<base::Time> expired = identify_.expireIfOutside(now, validity)) {
    log_->Debug("Expiring identify from %v", *expired);
  }
}

base::Error folderBranchOps::doFavoritesOp(const base::Context& ctx, Favorites& favs, FavoritesOp fop,
                                           std::shared_ptr<const TlfHandle> handle) {
  switch (fop) {
    case FavoritesOp::FavoritesOpAdd:
    case FavoritesOp::FavoritesOpAddNewlyCreated: {
      const bool created = fop == FavoritesOp::FavoritesOpAddNewlyCreated;
      if (handle) return addToFavoritesByHandle(ctx, favs, *handle, created);
      return addToFavorites(ctx, favs, created);
    }
    case FavoritesOp::FavoritesOpRemove:
      return deleteFromFavorites(ctx, favs);
    case FavoritesOp::FavoritesOpNoChange:
      return {};
  }
  return InvalidFavoritesOpError();
}

base::Error folderBranchOps::addToFavorites(const base::Context& ctx, Favorites& favorites, bool created) {
  lockState lState = makeFboLockState();
  ImmutableRootMetadataPtr head = getTrustedHead(&lState);
  if (head == nullptr) return OpsCantHandleFavorite("Can't add a favorite without a handle");
  return addToFavoritesByHandle(ctx, favorites, head->GetTlfHandle(), created);
}

base::Error folderBranchOps::addToFavoritesByHandle(const base::Context& ctx, Favorites& favorites,
                                                    const TlfHandle& handle, bool created) {
  // Logged out: nothing to add to.
  if (!config_.VEVUV()->GetCurrentSession(ctx).ok()) return {};
  favorites.AddAsync(ctx, handle.toFavToAdd(created));
  return {};
}

base::Error folderBranchOps::deleteFromFavorites(const base::Context& ctx, Favorites& favorites) {
  if (!config_.VEVUV()->GetCurrentSession(ctx).ok()) return {};
  lockState lState = makeFboLockState();
  ImmutableRootMetadataPtr head = getTrustedHead(&lState);
  if (head == nullptr) return OpsCantHandleFavorite("Can't delete a favorite without a handle");
  return favorites.Delete(ctx, head->GetTlfHandle().ToFavorite());
}

base::Error folderBranchOps::GetFavorites() const { return Declined("GetFavorites"); }
base::Error folderBranchOps::AddFavorite() const { return Declined("AddFavorite"); }
base::Error folderBranchOps::DeleteFavorite() const { return Declined("DeleteFavorite"); }
base::Error folderBranchOps::GetTLFCryptKeys() const { return Declined("GetTLFCryptKeys"); }
base::Error folderBranchOps::GetTLFID() const { return Declined("GetTLFID"); }
base::Error folderBranchOps::GetOrCreateRootNode() const { return Declined("GetOrCreateRootNode"); }
base::Error folderBranchOps::GetRootNode() const { return Declined("GetRootNode"); }

base::Error folderBranchOps::Status(const base::Context&) const { return InvalidOpError(""); }

base::Result<folderBranchStatusKeeper::Status> folderBranchOps::FolderStatus(const base::Context& ctx,
                                                                           const FolderBranch& fb) {
  log_->CDebugf(ctx, "Status");
  base::Result<folderBranchStatusKeeper::Status> result = [&]() -> base::Result<folderBranchStatusKeeper::Status> {
    if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
    // The block state finds the paths the journal's unflushed revisions touch.
    return status_.getStatus(ctx, blocks_.get());
  }();
  deferLog_->CDebugf(ctx, "Status done: %+v", result.ok() ? base::Error() : result.error());
  return result;
}

}  // namespace libtarn
