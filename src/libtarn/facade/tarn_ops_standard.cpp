#include "libtarn/facade/tarn_ops_standard.h"

#include <mutex>
#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/favorites/favorites_cache.h"
#include "libtarn/identify/identify.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/identify_behavior.h"

namespace libtarn {
namespace {

constexpr base::Duration kDefaultValidity = base::kHour * 6;
constexpr base::Duration kMinValidity = base::kSecond * 10;
constexpr base::Duration kMaxValidity = base::kHour * 24 * 365;

// The engine calls whose engine side comes later answer this.
base::Error notBuilt(const char* call) { return base::NewError(base::Format("%s is not built yet", call)); }

// Files the engine under each new name its folder takes.
class tarnOpsFavoriteObserver : public Observer {
 public:
  tarnOpsFavoriteObserver(std::weak_ptr<TARNOpsStandard> tarnOps, Favorite fav)
      : tarnOps_(std::move(tarnOps)), currFav_(std::move(fav)) {}

  void BatchChanges(const base::Context&, const std::vector<NodeChange>&) override {}
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context& ctx, const std::shared_ptr<const TlfHandle>& newHandle) override {
    auto tarnOps = tarnOps_.lock();
    if (!tarnOps || !newHandle) return;
    std::lock_guard<std::mutex> lock(lock_);
    tarnOps->changeHandle(ctx, currFav_, newHandle);
    currFav_ = newHandle->ToFavorite();
  }

 private:
  const std::weak_ptr<TARNOpsStandard> tarnOps_;
  std::mutex lock_;
  Favorite currFav_;
};

}  // namespace

base::Duration reIdentifyValidity(base::Duration configured) {
  if (configured <= kMinValidity || configured > kMaxValidity) return kDefaultValidity;
  return configured;
}

std::shared_ptr<TARNOpsStandard> NewTARNOpsStandard(Config& config, folderBranchOpsMaker makeOps) {
  auto tarnOps = std::make_shared<TARNOpsStandard>(config, std::move(makeOps), NewFavorites(config));
  tarnOps->Start();
  config.SetTARNOps(tarnOps);
  config.SetNotifier(tarnOps);
  return tarnOps;
}

TARNOpsStandard::TARNOpsStandard(Config& config, folderBranchOpsMaker makeOps, std::shared_ptr<Favorites> favs)
    : config_(config), makeOps_(std::move(makeOps)), log_(config.MakeLogger("")), favs_(std::move(favs)) {}

TARNOpsStandard::~TARNOpsStandard() {
  std::lock_guard<std::mutex> lock(reIdentifyLock_);
  reIdentifyStopped_ = true;
  if (reIdentifyTimer_) reIdentifyTimer_->Stop();
}

void TARNOpsStandard::Start() {
  std::lock_guard<std::mutex> lock(reIdentifyLock_);
  reIdentifyValidity_ = reIdentifyValidity(config_.TLFValidDuration());
  armReIdentifyLocked();
}

void TARNOpsStandard::armReIdentifyLocked() {
  if (reIdentifyStopped_) return;
  std::weak_ptr<TARNOpsStandard> self = weak_from_this();
  reIdentifyTimer_ = config_.Clock()->AfterFunc(reIdentifyValidity_ / 10, [self] {
    if (auto ops = self.lock()) ops->reIdentifyTick();
  });
}

void TARNOpsStandard::reIdentifyTick() {
  const base::Time now = config_.Clock()->Now();
  {
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    for (auto& [fb, ops] : ops_) ops->markForReIdentifyIfNeeded(now, reIdentifyValidity_);
  }
  std::lock_guard<std::mutex> lock(reIdentifyLock_);
  armReIdentifyLocked();
}

std::shared_ptr<folderBranchOps> TARNOpsStandard::getOpsNoAdd(const base::Context& ctx, const FolderBranch& fb) {
  if (fb == FolderBranch{}) base::Fatal("zero FolderBranch in getOps");
  {
    std::shared_lock<std::shared_mutex> lock(opsLock_);
    if (auto it = ops_.find(fb); it != ops_.end()) return it->second;
  }
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  auto& ops = ops_[fb];
  if (!ops) ops = makeOps_(ctx, config_, fb);
  return ops;
}

std::shared_ptr<folderBranchOps> TARNOpsStandard::getOps(const base::Context& ctx, const FolderBranch& fb,
                                                          FavoritesOp fop) {
  auto ops = getOpsNoAdd(ctx, fb);
  if (base::Error err = ops->doFavoritesOp(ctx, *favs_, fop, nullptr)) {
    log_->CDebugf(ctx, "Couldn't add favorite: %v", err);
  }
  return ops;
}

std::shared_ptr<folderBranchOps> TARNOpsStandard::getOpsByNode(const base::Context& ctx, const Node& node) {
  return getOps(ctx, node.GetFolderBranch(), FavoritesOp::FavoritesOpAdd);
}

std::shared_ptr<folderBranchOps> TARNOpsStandard::getOpsByHandle(const base::Context& ctx, const TlfHandlePtr& h,
                                                                  const FolderBranch& fb, FavoritesOp fop) {
  auto ops = getOpsNoAdd(ctx, fb);
  if (base::Error err = ops->doFavoritesOp(ctx, *favs_, fop, h)) {
    log_->CDebugf(ctx, "Couldn't add favorite: %v", err);
  }
  std::shared_ptr<Observer> observer;
  {
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    Favorite fav = h->ToFavorite();
    if (opsByFav_.emplace(fav, ops).second) {
      observer = std::make_shared<tarnOpsFavoriteObserver>(weak_from_this(), std::move(fav));
    }
  }
  // Registered outside opsLock: a handle change delivered meanwhile takes it.
  if (observer) ops->observers().add(std::move(observer));
  return ops;
}

void TARNOpsStandard::changeHandle(const base::Context& ctx, const Favorite& oldFav, const TlfHandlePtr& newHandle) {
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  auto it = opsByFav_.find(oldFav);
  if (it == opsByFav_.end()) return;
  Favorite newFav = newHandle->ToFavorite();
  log_->CDebugf(ctx, "Changing handle: %v -> %v", oldFav.Name, newFav.Name);
  auto ops = std::move(it->second);
  opsByFav_.erase(it);
  opsByFav_[newFav] = std::move(ops);
}

std::shared_ptr<folderBranchOps> TARNOpsStandard::opsByFavForTest(const Favorite& fav) {
  std::shared_lock<std::shared_mutex> lock(opsLock_);
  auto it = opsByFav_.find(fav);
  return it == opsByFav_.end() ? nullptr : it->second;
}

size_t TARNOpsStandard::opsCountForTest() {
  std::shared_lock<std::shared_mutex> lock(opsLock_);
  return ops_.size();
}

base::Error TARNOpsStandard::AddFavorite(const base::Context& ctx, const Favorite& fav) {
  if (!config_.VEVUV()->GetCurrentSession(ctx).ok()) return {};
  favToAdd add;
  static_cast<Favorite&>(add) = fav;
  return favs_->Add(ctx, add);
}

base::Error TARNOpsStandard::DeleteFavorite(const base::Context& ctx, const Favorite& fav) {
  const bool hasSession = config_.VEVUV()->GetCurrentSession(ctx).ok();
  std::shared_ptr<folderBranchOps> ops;
  {
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    if (auto it = opsByFav_.find(fav); it != opsByFav_.end()) ops = it->second;
  }
  if (ops) {
    base::Error err = ops->doFavoritesOp(ctx, *favs_, FavoritesOp::FavoritesOpRemove, nullptr);
    // An engine without a head cannot name its folder: fall through to the store.
    if (!base::isType<OpsCantHandleFavorite>(err)) return err;
  }
  if (hasSession) return favs_->Delete(ctx, fav);
  return {};
}

base::Result<std::vector<Favorite>> TARNOpsStandard::GetFavorites(const base::Context& ctx) {
  return favs_->Get(ctx);
}

void TARNOpsStandard::RefreshCachedFavorites(const base::Context& ctx) { favs_->RefreshCache(ctx); }

base::Result<FolderStatusAndSignal> TARNOpsStandard::FolderStatus(const base::Context& ctx, const FolderBranch& fb) {
  auto status = getOps(ctx, fb, FavoritesOp::FavoritesOpNoChange)->FolderStatus(ctx, fb);
  if (!status.ok()) return status.error();
  return FolderStatusAndSignal{std::move(status.value().status), status.value().changed};
}

void TARNOpsStandard::PushConnectionStatusChange(const std::string& service, const base::Error& err) {
  currentStatus_.PushConnectionStatusChange(service, err);
}

void TARNOpsStandard::PushStatusChange() { currentStatus_.PushStatusChange(); }

base::Error TARNOpsStandard::Rename(const base::Context& ctx, const NodePtr& oldParent, const std::string& oldName,
                                    const NodePtr& newParent, const std::string& newName) {
  if (oldParent->GetFolderBranch() != newParent->GetFolderBranch()) return RenameAcrossDirsError("");
  return getOpsByNode(ctx, *oldParent)->Rename(ctx, oldParent, oldName, newParent, newName);
}

base::Result<TARNStatusAndSignal> TARNOpsStandard::Status(const base::Context& ctx) {
  auto session = config_.VEVUV()->GetCurrentSession(ctx);
  TARNStatusAndSignal out;
  auto [failing, changed] = currentStatus_.CurrentStatus();
  out.status.FailingServices = std::move(failing);
  out.changed = changed;
  if (auto cache = config_.DiskBlockCache()) out.status.DiskCacheStatus = cache->Status(ctx);
  if (session.ok()) out.status.CurrentUser = session.value().Name.String();
  auto mdserv = config_.MDServer();
  out.status.IsConnected = mdserv && mdserv->IsConnected();
  return {std::move(out), session.error()};
}

base::Error TARNOpsStandard::Shutdown(const base::Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(reIdentifyLock_);
    reIdentifyStopped_ = true;
    if (reIdentifyTimer_) reIdentifyTimer_->Stop();
  }
  std::vector<base::Error> errs;
  if (base::Error err = favs_->Shutdown()) errs.push_back(err);
  std::vector<std::shared_ptr<folderBranchOps>> engines;
  {
    std::shared_lock<std::shared_mutex> lock(opsLock_);
    for (auto& [fb, ops] : ops_) engines.push_back(ops);
  }
  for (auto& ops : engines) {
    if (base::Error err = ops->Shutdown(ctx)) errs.push_back(err);
  }
  return combineShutdownErrors(errs);
}

base::Error TARNOpsStandard::RegisterForChanges(const std::vector<FolderBranch>& folderBranches,
                                                std::shared_ptr<Observer> obs) {
  if (folderBranches.empty()) return {};
  getOps(base::Context::Background(), folderBranches.front(), FavoritesOp::FavoritesOpNoChange)
      ->observers()
      .add(std::move(obs));
  return {};
}

base::Error TARNOpsStandard::UnregisterFromChanges(const std::vector<FolderBranch>& folderBranches,
                                                   std::shared_ptr<Observer> obs) {
  if (folderBranches.empty()) return {};
  getOps(base::Context::Background(), folderBranches.front(), FavoritesOp::FavoritesOpNoChange)
      ->observers()
      .remove(obs);
  return {};
}

// ---- Opening a folder ----

base::Result<TARNOpsStandard::masterMD> TARNOpsStandard::getOrInitializeNewMDMaster(const base::Context& ctx,
                                                                                    MDOps& mdops,
                                                                                    const TlfHandlePtr& h,
                                                                                    bool create, FavoritesOp fop) {
  auto got = mdops.GetForHandle(ctx, *h, MergeStatus::Merged);
  if (!got.ok()) return {masterMD{false, nullptr, got.has_value() ? got.value().id : tlf::ID()}, got.error()};
  masterMD out{false, got.value().md, got.value().id};
  if (out.md == nullptr && out.id == tlf::NullID) return base::NewError("No ID or MD");
  if (out.md == nullptr && create) {
    std::shared_ptr<folderBranchOps> ops = getOpsByHandle(ctx, h, FolderBranch{out.id, ""}, fop);
    if (base::Error err = ops->SetInitialHeadToNew(ctx, out.id, h)) return err;
    // The server's copy of the new revision, as every other device sees it.
    auto again = mdops.GetForHandle(ctx, *h, MergeStatus::Merged);
    if (!again.ok()) return {masterMD{true, nullptr, out.id}, again.error()};
    return masterMD{true, again.value().md, again.value().id};
  }
  // Folders that exist are identified here only for the behaviours that always identify.
  auto ei = getExtendedIdentify(ctx);
  if (ei && oxbeam1::AlwaysRunIdentify(ei->behavior())) {
    if (base::Error err = identifyHandle(ctx, *config_.VEVUV(), *config_.VEVUV(), *h)) return err;
  }
  return out;
}

base::Result<NodeAndEntry> TARNOpsStandard::getMaybeCreateRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                                   const BranchName& branch, bool create) {
  log_->CDebugf(ctx, "getMaybeCreateRootNode(%s, %v, %v)", h->GetCanonicalPath(), branch, create);
  base::Error done;
  auto result = [&]() -> base::Result<NodeAndEntry> {
    auto unmerged = config_.MDOps()->GetForHandle(ctx, *h, MergeStatus::Unmerged);
    if (!unmerged.ok()) return unmerged.error();
    ImmutableRootMetadataPtr md = unmerged.value().md;
    if (md == nullptr) {
      auto master = getOrInitializeNewMDMaster(ctx, *config_.MDOps(), h, create, FavoritesOp::FavoritesOpAdd);
      if (!master.ok()) return master.error();
      if (master.value().initialized) {
        std::shared_ptr<folderBranchOps> ops =
            getOpsByHandle(ctx, h, FolderBranch{master.value().id, ""}, FavoritesOp::FavoritesOpAddNewlyCreated);
        TARN_ASSIGN_OR_RETURN(folderBranchOps::rootNode root, ops->getRootNode(ctx));
        return NodeAndEntry{std::move(root.node), root.entry};
      }
      md = master.value().md;
      if (md == nullptr) {
        // Known by name only: remembered and made a favorite, nothing written.
        if (base::Error err = identifyHandle(ctx, *config_.VEVUV(), *config_.VEVUV(), *h)) return err;
        (void)getOpsByHandle(ctx, h, FolderBranch{master.value().id, ""}, FavoritesOp::FavoritesOpAdd);
        return NodeAndEntry{};
      }
    }
    const FolderBranch fb{md->TlfID(), branch};
    if (base::Error err = isReadableOrError(ctx, *config_.VEVUV(), *md)) {
      std::unique_lock<std::shared_mutex> lock(opsLock_);
      if (ops_.contains(fb)) {
        // The paper-key prompt goes to the rekey state machine once it can
        // take requests; until then the error alone tells the user.
        log_->CDebugf(ctx, "Triggering a paper prompt rekey on folder access due to unreadable MD for %s",
                      h->GetCanonicalPath());
      }
      return err;
    }
    std::shared_ptr<folderBranchOps> ops = getOpsByHandle(ctx, h, fb, FavoritesOp::FavoritesOpAdd);
    TARN_RETURN_IF_ERROR(ops->SetInitialHeadFromServer(ctx, md));
    TARN_ASSIGN_OR_RETURN(folderBranchOps::rootNode root, ops->getRootNode(ctx));
    if (base::Error err = ops->doFavoritesOp(ctx, *favs_, FavoritesOp::FavoritesOpAdd, h)) {
      log_->CDebugf(ctx, "Couldn't add favorite: %v", err);
    }
    return NodeAndEntry{std::move(root.node), root.entry};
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

// ---- Engine calls whose engine side comes later ----

void TARNOpsStandard::ClearPrivateFolderMD(const base::Context&) {}
void TARNOpsStandard::ForceFastForward(const base::Context& ctx) {
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  log_->CDebugf(ctx, "Forcing fast-forwards for %d folders", ops_.size());
}
void TARNOpsStandard::RequestRekey(const base::Context&, const tlf::ID&) {}
void TARNOpsStandard::TeamNameChanged(const base::Context& ctx, const oxbeam1::TeamID& tid) {
  log_->CDebugf(ctx, "Got TeamNameChanged for %s", tid);
}

base::Result<TlfWriterEdits> TARNOpsStandard::GetEditHistory(const base::Context&, const FolderBranch&) {
  return notBuilt("GetEditHistory");
}
base::Result<TLFCryptKeysAndID> TARNOpsStandard::GetTLFCryptKeys(const base::Context&, const TlfHandlePtr&) {
  return notBuilt("GetTLFCryptKeys");
}
base::Result<tlf::ID> TARNOpsStandard::GetTLFID(const base::Context&, const TlfHandlePtr&) {
  return notBuilt("GetTLFID");
}
base::Result<TLFUpdateHistory> TARNOpsStandard::GetUpdateHistory(const base::Context&, const FolderBranch&) {
  return notBuilt("GetUpdateHistory");
}
base::Error TARNOpsStandard::SyncAll(const base::Context& ctx, const FolderBranch& fb) {
  return getOps(ctx, fb, FavoritesOp::FavoritesOpAdd)->SyncAll(ctx, fb);
}
base::Error TARNOpsStandard::SyncFromServerForTesting(const base::Context&, const FolderBranch&) {
  return notBuilt("SyncFromServerForTesting");
}
base::Error TARNOpsStandard::UnstageForTesting(const base::Context&, const FolderBranch&) {
  return notBuilt("UnstageForTesting");
}

}  // namespace libtarn
