/*
 * Keeps one started engine for each folder-branch in ops_ and sends folder-wide calls to it.
 * getOpsNoAdd makes missing engines; the getters above it also handle favorites, and
 * getOpsByHandle files the engine by name in opsByFav_, with an observer that refiles it on a
 * rename. opsLock_ guards both maps, favored_ and shutdown_. Start must follow construction to arm
 * the timer that marks engines for a new identify. Shutdown first bars new engines, then waits for
 * running team renames, and only then stops the favorites and the engines.
 */
#include "libtarn/facade/tarn_ops_standard.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/journal_unflushed_paths.h"
#include "libtarn/favorites/favorites_cache.h"
#include "libtarn/journal/journal_disk_sync.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/limiter/quota_usage.h"
#include "libtarn/journal/limiter/registry_quota_usage.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Used in place of a configured validity that falls outside the two bounds below.
constexpr base::Duration kDefaultValidity = base::kHour * 6;
constexpr base::Duration kMinValidity = base::kSecond * 10;
constexpr base::Duration kMaxValidity = base::kHour * 24 * 365;

// Files the engine under each new name its folder takes.
class tarnOpsFavoriteObserver : public Observer {
 public:
  tarnOpsFavoriteObserver(std::weak_ptr<TARNOpsStandard> tarnOps, Favorite fav)
      : tarnOps_(std::move(tarnOps)), currFav_(std::move(fav)) {}

  void BatchChanges(const base::Context&, const std::vector<NodeChange>&) override {}
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  // lock_ is held across both steps so that two renames apply one after the other: for a to b to
  // c, the second must look under b. currFav_ always names the key this observer last asked for.
  // The order is lock_, then opsLock_ inside changeHandle.
  void TlfHandleChange(const base::Context& ctx, const std::shared_ptr<const TlfHandle>& newHandle) override {
    auto tarnOps = tarnOps_.lock();
    if (!tarnOps || !newHandle) return;
    std::lock_guard<std::mutex> lock(lock_);
    tarnOps->changeHandle(ctx, currFav_, newHandle);
    currFav_ = newHandle->ToFavorite();
  }

 private:
  // Weak, so that an observer sitting in an engine's list does not keep the facade alive; once the
  // facade is gone, handle changes are ignored.
  const std::weak_ptr<TARNOpsStandard> tarnOps_;
  std::mutex lock_;
  Favorite currFav_;
};

}  // namespace

// The lower bound is excluded and the upper one included: 10 seconds or less, zero and negative
// values among them, gives 6 hours, 11 seconds is kept, 365 days is kept, and anything longer
// gives 6 hours.
base::Duration reIdentifyValidity(base::Duration configured) {
  if (configured <= kMinValidity || configured > kMaxValidity) return kDefaultValidity;
  return configured;
}

// The facade must be owned by a shared_ptr before Start, since weak_from_this is empty inside a
// constructor. It is started before the config hands it out as TARNOps and notifier.
std::shared_ptr<TARNOpsStandard> NewTARNOpsStandard(Config& config, folderBranchOpsMaker makeOps) {
  auto tarnOps = std::make_shared<TARNOpsStandard>(config, std::move(makeOps), NewFavorites(config));
  tarnOps->Start();
  config.SetTARNOps(tarnOps);
  config.SetNotifier(tarnOps);
  return tarnOps;
}

TARNOpsStandard::TARNOpsStandard(Config& config, folderBranchOpsMaker makeOps, std::shared_ptr<Favorites> favs)
    : TARNOpsStandard(config, std::move(makeOps), std::move(favs), standardEngineCalls()) {}

TARNOpsStandard::TARNOpsStandard(Config& config, folderBranchOpsMaker makeOps, std::shared_ptr<Favorites> favs,
                                 engineCalls engine)
    : config_(config),
      makeOps_(std::move(makeOps)),
      engine_(std::move(engine)),
      log_(config.MakeLogger("")),
      favs_(std::move(favs)),
      quotaUsage_(newRegistryQuotaUsage(config, "TARNOps", std::nullopt)) {}

// Rename threads are joined first, because destroying a std::thread that is still joinable ends
// the process. Setting the flag along with stopping the timer keeps a tick that is under way from
// arming another.
TARNOpsStandard::~TARNOpsStandard() {
  joinTeamRenames();
  std::lock_guard<std::mutex> lock(reIdentifyLock_);
  reIdentifyStopped_ = true;
  if (reIdentifyTimer_) reIdentifyTimer_->Stop();
}

void TARNOpsStandard::Start() {
  std::lock_guard<std::mutex> lock(reIdentifyLock_);
  reIdentifyValidity_ = reIdentifyValidity(config_.TLFValidDuration());
  armReIdentifyLocked();
}

// The caller holds reIdentifyLock_. The timer fires once, after a tenth of the validity: 36
// minutes for 6 hours; reIdentifyTick arms the next one. The callback holds only a weak pointer,
// so a pending timer does not prolong the facade's life.
void TARNOpsStandard::armReIdentifyLocked() {
  if (reIdentifyStopped_) return;
  std::weak_ptr<TARNOpsStandard> self = weak_from_this();
  reIdentifyTimer_ = config_.Clock()->AfterFunc(reIdentifyValidity_ / 10, [self] {
    if (auto ops = self.lock()) ops->reIdentifyTick();
  });
}

// One reading of the clock serves all engines, so they are judged against the same moment.
// opsLock_ is released before reIdentifyLock_ is taken, so the two are never held together here.
// If Shutdown came in between, arming does nothing.
void TARNOpsStandard::reIdentifyTick() {
  const base::Time now = config_.Clock()->Now();
  {
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    for (auto& [fb, ops] : ops_) ops->markForReIdentifyIfNeeded(now, reIdentifyValidity_);
  }
  std::lock_guard<std::mutex> lock(reIdentifyLock_);
  armReIdentifyLocked();
}

// Returns the engine of a folder-branch, made and started when missing, and leaves favorites
// alone. Most calls end under the shared lock; only a missing engine needs the exclusive one.
base::Result<std::shared_ptr<folderBranchOps>> TARNOpsStandard::getOpsNoAdd(const base::Context& ctx,
                                                                             const FolderBranch& fb) {
  // A zero folder-branch is a caller's bug, and stops the process instead of filing an engine
  // under an empty key.
  if (fb == FolderBranch{}) base::Fatal("zero FolderBranch in getOps");
  {
    std::shared_lock<std::shared_mutex> lock(opsLock_);
    if (auto it = ops_.find(fb); it != ops_.end()) return it->second;
  }
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  // Another thread may have made the engine between the two locks; without this second look a
  // folder could get two.
  if (auto it = ops_.find(fb); it != ops_.end()) return it->second;
  // Checked after the lookup, so engines that exist are still handed out after Shutdown and only
  // new ones are refused.
  if (shutdown_) return ShutdownHappenedError();
  std::shared_ptr<folderBranchOps> ops = makeOps_(ctx, config_, fb);
  // The maker and Start both run under the exclusive lock, so neither may call back into anything
  // that takes opsLock_. The engine enters the map already started, and no other thread can obtain
  // it earlier.
  ops->Start();
  ops_.emplace(fb, ops);
  return ops;
}

// Passes no handle, so the engine has to name the folder itself for the favorites. A failure there
// is logged and the engine returned regardless.
base::Result<std::shared_ptr<folderBranchOps>> TARNOpsStandard::getOps(const base::Context& ctx,
                                                                        const FolderBranch& fb, FavoritesOp fop) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsNoAdd(ctx, fb));
  if (base::Error err = ops->doFavoritesOp(ctx, *favs_, fop, nullptr)) {
    log_->CDebugf(ctx, "Couldn't add favorite: %v", err);
  }
  return ops;
}

// Serves each call on a node, so the usual case is kept to one shared lock: a folder-branch in
// favored_ has had its favorite added and skips the favorites step. The rest go the long way and
// are remembered if that worked.
base::Result<std::shared_ptr<folderBranchOps>> TARNOpsStandard::getOpsByNode(const base::Context& ctx,
                                                                              const Node& node) {
  const FolderBranch fb = node.GetFolderBranch();
  {
    std::shared_lock<std::shared_mutex> lock(opsLock_);
    if (favored_.contains(fb)) {
      if (auto it = ops_.find(fb); it != ops_.end()) return it->second;
    }
  }
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsNoAdd(ctx, fb));
  if (base::Error err = ops->doFavoritesOp(ctx, *favs_, FavoritesOp::FavoritesOpAdd, nullptr)) {
    log_->CDebugf(ctx, "Couldn't add favorite: %v", err);
  } else if (config_.VEVUV()->GetCurrentSession(ctx).ok()) {  // logged out, nothing was added
    // Remembered only with a session: the add succeeds without storing anything when logged out,
    // and remembering it then would keep the folder from being added after a login.
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    favored_.insert(fb);
  }
  return ops;
}

// Like getOps, but with the handle at hand the favorite can be named even before the engine has a
// head, and the engine is also filed under the folder's name.
base::Result<std::shared_ptr<folderBranchOps>> TARNOpsStandard::getOpsByHandle(const base::Context& ctx,
                                                                                const TlfHandlePtr& h,
                                                                                const FolderBranch& fb,
                                                                                FavoritesOp fop) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsNoAdd(ctx, fb));
  if (base::Error err = ops->doFavoritesOp(ctx, *favs_, fop, h)) {
    log_->CDebugf(ctx, "Couldn't add favorite: %v", err);
  }
  std::shared_ptr<Observer> observer;
  {
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    Favorite fav = h->ToFavorite();
    // emplace keeps what is already filed, so the first engine under a name stays there and only
    // the call that filed it registers an observer. Repeated opens therefore do not pile up
    // observers.
    if (opsByFav_.emplace(fav, ops).second) {
      observer = std::make_shared<tarnOpsFavoriteObserver>(weak_from_this(), std::move(fav));
    }
  }
  // Registered outside opsLock: a handle change delivered meanwhile takes it.
  if (observer) ops->observers().add(std::move(observer));
  return ops;
}

// Moves an engine from its old name to the new one; ops_ is untouched, as the folder-branch does
// not change. A name that is not filed is ignored.
void TARNOpsStandard::changeHandle(const base::Context& ctx, const Favorite& oldFav, const TlfHandlePtr& newHandle) {
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  auto it = opsByFav_.find(oldFav);
  if (it == opsByFav_.end()) return;
  Favorite newFav = newHandle->ToFavorite();
  log_->CDebugf(ctx, "Changing handle: %v -> %v", oldFav.Name, newFav.Name);
  // The pointer is taken out before the erase, which invalidates the iterator. If both names are
  // equal, the engine simply ends up where it was.
  auto ops = std::move(it->second);
  opsByFav_.erase(it);
  favored_.clear();  // the new name is no favorite yet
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
  // Copies only the Favorite part; whatever favToAdd has beyond it keeps its initial value.
  static_cast<Favorite&>(add) = fav;
  return favs_->Add(ctx, add);
}

base::Error TARNOpsStandard::DeleteFavorite(const base::Context& ctx, const Favorite& fav) {
  base::Error err = deleteFavorite(ctx, fav);
  // Once the delete is through, the next call into the folder adds it again.
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  // Cleared whether or not the delete succeeded, and for all folders, because the set is keyed by
  // folder-branch and not by name. The cost is one more favorites step per folder on its next call
  // by node.
  favored_.clear();
  return err;
}

// An open folder is removed through its engine, any other directly in the store. Without a session
// the store is not touched and the answer is success.
base::Error TARNOpsStandard::deleteFavorite(const base::Context& ctx, const Favorite& fav) {
  const bool hasSession = config_.VEVUV()->GetCurrentSession(ctx).ok();
  std::shared_ptr<folderBranchOps> ops;
  {
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    if (auto it = opsByFav_.find(fav); it != opsByFav_.end()) ops = it->second;
  }
  if (ops) {
    // Success and every other error return right below; only OpsCantHandleFavorite goes on to the
    // store.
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

// Asking for a status makes the engine if needed but does not turn the folder into a favorite.
base::Result<FolderStatusAndSignal> TARNOpsStandard::FolderStatus(const base::Context& ctx, const FolderBranch& fb) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps(ctx, fb, FavoritesOp::FavoritesOpNoChange));
  auto status = ops->FolderStatus(ctx, fb);
  if (!status.ok()) return status.error();
  return FolderStatusAndSignal{std::move(status.value().status), status.value().changed};
}

void TARNOpsStandard::PushConnectionStatusChange(const std::string& service, const base::Error& err) {
  currentStatus_.PushConnectionStatusChange(service, err);
}

void TARNOpsStandard::PushStatusChange() { currentStatus_.PushStatusChange(); }

base::Error TARNOpsStandard::Rename(const base::Context& ctx, const NodePtr& oldParent, const std::string& oldName,
                                    const NodePtr& newParent, const std::string& newName) {
  // Compared before any engine is looked up, so a refused rename between two folders makes no
  // engine and adds no favorite. From here on both parents belong to the one engine.
  if (oldParent->GetFolderBranch() != newParent->GetFolderBranch()) return RenameAcrossDirsError("");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *oldParent));
  return ops->Rename(ctx, oldParent, oldName, newParent, newName);
}

// Gathers the record step by step and returns it even without a session, with the session's error
// beside it. Usage is asked for only when logged in and connected; otherwise the byte fields keep
// their initial values.
base::Result<TARNStatusAndSignal> TARNOpsStandard::Status(const base::Context& ctx) {
  auto session = config_.VEVUV()->GetCurrentSession(ctx);
  TARNStatusAndSignal out;
  auto mdserv = config_.MDServer();
  if (session.ok() && mdserv && mdserv->IsConnected()) {
    auto quota = quotaUsage_->Get(ctx, base::Duration(0), base::Duration(0));
    if (!quota.ok()) log_->CDebugf(ctx, "Getting quota usage error: %v", quota.error());
    // An error does not rule out a value: when both come, the error is logged and the figures are
    // used.
    if (quota.has_value()) {
      out.status.UsageBytes = quota.value().usageBytes;
      out.status.LimitBytes = quota.value().limitBytes;
    }
  }
  auto [failing, changed] = currentStatus_.CurrentStatus();
  out.status.FailingServices = std::move(failing);
  out.changed = changed;
  if (auto jServer = GetJournalServer(config_); jServer.ok()) {
    JournalServerStatusAndIDs journal = jServer.value()->Status(ctx);
    // The one step whose failure ends the call without a record.
    if (base::Error err = fillInJournalStatusUnflushedPaths(ctx, config_, journal.status, journal.tlfIDs)) return err;
    // An unknown usage stays unknown.
    if (out.status.UsageBytes >= 0) out.status.UsageBytes += journal.status.UnflushedBytes;
    // Moved last, since UnflushedBytes was still needed just above: 1000 bytes used and 200
    // unflushed are reported as 1200, while a negative usage is left as it is.
    out.status.JournalServer = std::move(journal.status);
  }
  if (auto cache = config_.DiskBlockCache()) out.status.DiskCacheStatus = cache->Status(ctx);
  if (session.ok()) out.status.CurrentUser = session.value().Name.String();
  out.status.IsConnected = mdserv && mdserv->IsConnected();
  return {std::move(out), session.error()};
}

// Syncs every engine and goes on past failures, so one folder's error does not keep the others
// from being tried. The engines are copied out first so that opsLock_ is not held during the
// syncs; one made after the copy is not included.
base::Error TARNOpsStandard::SyncAllEngines(const base::Context& ctx) {
  std::vector<std::shared_ptr<folderBranchOps>> engines;
  {
    std::shared_lock<std::shared_mutex> lock(opsLock_);
    for (auto& [fb, ops] : ops_) engines.push_back(ops);
  }
  std::vector<base::Error> errs;
  for (auto& ops : engines) {
    const FolderBranch& fb = ops->folderBranch();
    // A journaled folder's writes only have to reach the local disk: the
    // deadline is for the servers, and a sync it cut would leave them to
    // nothing but the dirty cache, which the stop drops.
    const base::Context syncCtx = TLFJournalEnabled(config_, fb.Tlf) ? ctx.WithoutCancel() : ctx;
    base::Error err = engine_.syncAll(syncCtx, *ops);
    if (!err) continue;
    // Asked only after a failed sync, to log which paths are still dirty. If the status fails too,
    // the list is logged empty.
    base::Result<folderBranchStatusKeeper::Status> status = ops->FolderStatus(syncCtx, fb);
    log_->CErrorf(ctx, "Folder %s could not keep the writes to %v: %+v", fb.Tlf,
                  status.ok() ? status->status.DirtyPaths : std::vector<std::string>{}, err);
    errs.push_back(err);
  }
  return combineShutdownErrors(errs);
}

// The order matters: timer, then the bar on new engines, then team renames, favorites and engines.
// An error is collected and does not cut the sequence short, so each engine gets its Shutdown
// call.
base::Error TARNOpsStandard::Shutdown(const base::Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(reIdentifyLock_);
    reIdentifyStopped_ = true;
    if (reIdentifyTimer_) reIdentifyTimer_->Stop();
  }
  std::vector<std::shared_ptr<folderBranchOps>> engines;
  {
    std::unique_lock<std::shared_mutex> lock(opsLock_);
    // Set under the same exclusive lock as the copy: getOpsNoAdd can add no engine after it, so
    // the list is complete, and TeamNameChanged starts no thread that the join below could miss.
    shutdown_ = true;
    for (auto& [fb, ops] : ops_) engines.push_back(ops);
  }
  // No rename starts from here on; those running end before their engines.
  joinTeamRenames();
  std::vector<base::Error> errs;
  if (base::Error err = favs_->Shutdown()) errs.push_back(err);
  // Runs without opsLock_, so an engine that is stopping can still deliver a handle change, which
  // needs that lock.
  for (auto& ops : engines) {
    if (base::Error err = ops->Shutdown(ctx)) errs.push_back(err);
  }
  return combineShutdownErrors(errs);
}

// The caller gives no context, so a background one is used. The folder's engine is made if it is
// not open yet; with nobody to return an error to, a refusal after Shutdown is logged and the
// change dropped.
void TARNOpsStandard::onTLFBranchChange(const tlf::ID& id, const BranchID& bid) {
  const base::Context ctx = base::Context::Background();
  base::Result<std::shared_ptr<folderBranchOps>> ops = getOps(ctx, {id, ""}, FavoritesOp::FavoritesOpNoChange);
  if (!ops.ok()) {
    log_->CDebugf(ctx, "Ignoring branch change of %s to %v: %v", id, bid, ops.error());
    return;
  }
  engine_.onTLFBranchChange(**ops, bid);
}

// Same path as onTLFBranchChange: the engine is found or made, then told which revision on which
// branch was flushed.
void TARNOpsStandard::onMDFlush(const tlf::ID& id, const BranchID& bid, tarnmd::Revision rev) {
  const base::Context ctx = base::Context::Background();
  base::Result<std::shared_ptr<folderBranchOps>> ops = getOps(ctx, {id, ""}, FavoritesOp::FavoritesOpNoChange);
  if (!ops.ok()) {
    log_->CDebugf(ctx, "Ignoring flush of revision %d of %s: %v", rev, id, ops.error());
    return;
  }
  engine_.onMDFlush(**ops, bid, rev);
}

// Only the first folder-branch counts: given two, the second gets no observer. The engine is made
// if missing, so changes can be observed before anything has opened the folder.
base::Error TARNOpsStandard::RegisterForChanges(const std::vector<FolderBranch>& folderBranches,
                                                std::shared_ptr<Observer> obs) {
  if (folderBranches.empty()) return {};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops,
                        getOps(base::Context::Background(), folderBranches.front(), FavoritesOp::FavoritesOpNoChange));
  ops->observers().add(std::move(obs));
  return {};
}

// Looks at the first folder-branch too, so it reaches the engine that RegisterForChanges used for
// the same list.
base::Error TARNOpsStandard::UnregisterFromChanges(const std::vector<FolderBranch>& folderBranches,
                                                   std::shared_ptr<Observer> obs) {
  if (folderBranches.empty()) return {};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops,
                        getOps(base::Context::Background(), folderBranches.front(), FavoritesOp::FavoritesOpNoChange));
  ops->observers().remove(obs);
  return {};
}

// ---- Engine calls whose engine side comes later ----

void TARNOpsStandard::ClearPrivateFolderMD(const base::Context& ctx) {
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  // Forgets which folders were added, so each goes through the favorites step again on its next
  // call by node.
  favored_.clear();
  for (auto& [fb, ops] : ops_) ops->ClearPrivateFolderMD(ctx);
}
void TARNOpsStandard::SessionChanged() {
  // A shared lock is enough, as neither the maps nor favored_ change. It is held over all engine
  // calls, so they must not need opsLock_ exclusively.
  std::shared_lock<std::shared_mutex> lock(opsLock_);
  for (auto& [fb, ops] : ops_) ops->SessionChanged();
}
void TARNOpsStandard::ForceFastForward(const base::Context& ctx) {
  // Held until the last engine was called; opening a new folder waits for that long.
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  log_->CDebugf(ctx, "Forcing fast-forwards for %d folders", ops_.size());
  for (auto& [fb, ops] : ops_) ops->ForceFastForward(ctx);
}
// Has no error to return, so a missing engine that can no longer be made is logged and the request
// dropped.
void TARNOpsStandard::RequestRekey(const base::Context& ctx, const tlf::ID& id) {
  base::Result<std::shared_ptr<folderBranchOps>> ops = getOps(ctx, {id, ""}, FavoritesOp::FavoritesOpNoChange);
  if (!ops.ok()) {
    log_->CDebugf(ctx, "Couldn't request a rekey of %s: %v", id, ops.error());
    return;
  }
  (*ops)->RequestRekey(ctx, id);
}
void TARNOpsStandard::TeamNameChanged(const base::Context& ctx, const oxbeam1::TeamID& tid) {
  log_->CDebugf(ctx, "Got TeamNameChanged for %s", tid);
  std::unique_lock<std::shared_mutex> lock(opsLock_);
  // The engines are stopped, or about to be.
  if (shutdown_) return;
  // Only folders with a single team as writer are considered, and the team is read from the root
  // node's handle. A folder whose root or team cannot be read is passed over, and the search goes
  // on.
  for (auto& [fb, ops] : ops_) {
    if (fb.Tlf.Type() != tlf::Type::SingleTeam) continue;
    base::Result<folderBranchOps::rootNode> root = ops->getRootNode(ctx);
    if (!root.ok()) {
      log_->CDebugf(ctx, "Error getting root node for %s: %+v", fb.Tlf.String(), root.error());
      continue;
    }
    base::Result<oxbeam1::TeamID> team = root->handle->FirstResolvedWriter().AsTeam();
    if (!team.ok() || team.value() != tid) continue;
    log_->CDebugf(ctx, "Team name changed for team %s", tid);
    // The thread is stored while opsLock_ is still held. Shutdown sets its flag under that lock
    // and joins afterwards, so it finds each thread that was started.
    std::lock_guard<std::mutex> renames(teamRenamesMu_);
    // Runs on its own thread because opsLock_ is held here, and a handle change reported by the
    // engine would come back through changeHandle, which takes that lock. The thread owns a
    // reference to the engine and copies of ctx and tid.
    teamRenames_.emplace_back([ctx, tid, engine = ops] { engine->TeamNameChanged(ctx, tid); });
    // Stops at the first folder of that team; later ones are not looked at.
    return;
  }
}

// Swaps the threads out so that the mutex is free while waiting. A later call finds an empty list,
// so Shutdown followed by the destructor joins no thread twice.
void TARNOpsStandard::joinTeamRenames() {
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> lock(teamRenamesMu_);
    running.swap(teamRenames_);
  }
  for (std::thread& t : running) t.join();
}

// Unlike FolderStatus, asking for the history counts as using the folder and adds it to the
// favorites.
base::Result<TlfWriterEdits> TARNOpsStandard::GetEditHistory(const base::Context& ctx, const FolderBranch& fb) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps(ctx, fb, FavoritesOp::FavoritesOpAdd));
  return ops->GetEditHistory(ctx, fb);
}
base::Result<TLFUpdateHistory> TARNOpsStandard::GetUpdateHistory(const base::Context& ctx, const FolderBranch& fb) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps(ctx, fb, FavoritesOp::FavoritesOpAdd));
  return ops->GetUpdateHistory(ctx, fb);
}
base::Error TARNOpsStandard::SyncAll(const base::Context& ctx, const FolderBranch& fb) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps(ctx, fb, FavoritesOp::FavoritesOpAdd));
  // The engine's sync comes first, so the disk sync below also covers what it handed to the
  // journal. If it fails, the disk sync is not attempted.
  TARN_RETURN_IF_ERROR(engine_.syncAll(ctx, *ops));
  // The caller asked for its changes to last: what the journal took for them,
  // now or in an earlier background sync, must outlive a power loss.
  base::Result<std::shared_ptr<JournalServer>> jServer = GetJournalServer(config_);
  if (!jServer.ok()) return {};
  // No journal server, or one that does not implement journalDiskSyncer, leaves nothing more to do
  // here, and the engine's success stands.
  auto* syncer = dynamic_cast<journalDiskSyncer*>(jServer.value().get());
  return syncer != nullptr ? syncer->SyncToDisk(ctx) : base::Error();
}
base::Error TARNOpsStandard::SyncFromServerForTesting(const base::Context& ctx, const FolderBranch& fb) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps(ctx, fb, FavoritesOp::FavoritesOpAdd));
  return ops->SyncFromServerForTesting(ctx, fb);
}
base::Error TARNOpsStandard::UnstageForTesting(const base::Context& ctx, const FolderBranch& fb) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps(ctx, fb, FavoritesOp::FavoritesOpAdd));
  return ops->UnstageForTesting(ctx, fb);
}

}  // namespace libtarn
