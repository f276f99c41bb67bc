// Registry upkeep: rebuilding the caches, switching on the write journal,
// the disk limiter and the disk cache, and the ordered shutdown.
#include "base/format.h"
#include "base/type_name.h"
#include "ioutil/fs.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/diskcache/disk_block_cache_wrapped.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/limiter/backpressure_disk_limiter.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/keys/key_server.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/registry/registry_components.h"
#include "libtarn/rekey/rekey_queue.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "tlf/id.h"

namespace libtarn {
namespace {

// The journal-side dirty cache buffers this much, whatever the sync cache does.
constexpr int64_t kJournalSyncBufferBytes = 26214400;

// Tells the registry's facade, whenever there is one, of the journal's
// branch changes and flushes: the journal is made before the facade.
class facadeJournalListener final : public branchChangeListener, public mdFlushListener {
 public:
  explicit facadeJournalListener(const Config& config) : config_(config) {}

  // The facade slot is looked up anew on every event, so forwarding begins as soon as a facade is
  // set. Until then, or if the facade does not implement this interface, the event is dropped
  // without an error.
  void onTLFBranchChange(const tlf::ID& id, const BranchID& bid) override {
    if (auto facade = std::dynamic_pointer_cast<branchChangeListener>(config_.TARNOps())) {
      facade->onTLFBranchChange(id, bid);
    }
  }
  void onMDFlush(const tlf::ID& id, const BranchID& bid, tarnmd::Revision rev) override {
    if (auto facade = std::dynamic_pointer_cast<mdFlushListener>(config_.TARNOps())) facade->onMDFlush(id, bid, rev);
  }

 private:
  // Borrowed, not owned: the registry must outlive every event sent through this listener.
  const Config& config_;
};

}  // namespace

// No errors give an empty error, and a single one is returned untouched, so callers can still tell
// its kind. Several are flattened to text: "a" and "b" become "Multiple errors on shutdown: [a
// b]", and only their messages survive.
base::Error combineShutdownErrors(const std::vector<base::Error>& errs) {
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs.front();
  std::string list;
  for (const auto& err : errs) list += (list.empty() ? "" : " ") + err.Message();
  return base::Wrap(base::NewError(base::Format("Multiple errors on shutdown: [%s]", list)));
}

// True only while the metadata server is a local one that has not been shut down. An empty slot or
// another kind of server gives false.
bool ConfigLocal::CheckStateOnShutdown() const {
  auto local = std::dynamic_pointer_cast<mdServerLocal>(MDServer());
  return local && !local->isShutdown();
}

// Runs every step even when an earlier one fails; only the facade and the dirty block cache add to
// the returned error. The rekey queue stops first because its requests are passed on to the
// facade, which is shut down next. Empty slots are skipped, and the components stay in their slots
// afterwards.
base::Error ConfigLocal::Shutdown(const base::Context& ctx) {
  if (auto rekeyQueue = RekeyQueue()) rekeyQueue->Shutdown();
  std::vector<base::Error> errs;
  auto keep = [&errs](base::Error err) {
    if (err) errs.push_back(std::move(err));
  };
  if (auto tarn = TARNOps()) keep(tarn->Shutdown(ctx));
  if (auto bops = BlockOps()) bops->Shutdown();
  if (auto mdserv = MDServer()) mdserv->Shutdown();
  if (auto keyserv = KeyServer()) keyserv->Shutdown();
  if (auto service = OxbeamService()) service->Shutdown();
  if (auto bserv = BlockServer()) bserv->Shutdown(ctx);
  if (auto crypto = Crypto()) crypto->Shutdown();
  if (auto rep = Reporter()) rep->Shutdown();
  if (auto dirty = DirtyBlockCache()) keep(dirty->Shutdown());
  if (auto disk = DiskBlockCache()) disk->Shutdown(ctx);
  // Nothing uses the storage root any more: another program may.
  Replace(storageRootHold_, std::shared_ptr<const void>());
  return combineShutdownErrors(errs);
}

void ConfigLocal::HoldStorageRoot(std::shared_ptr<const void> hold) { Replace(storageRootHold_, std::move(hold)); }

// Only a failure of the reset itself reaches the caller. Later failures are logged, because by
// then the reset has already been carried out.
base::Error ConfigLocal::ResetCaches() {
  // The dirty cache holds the only copy of unsynced writes, and the open
  // files keep using the cache they dirtied: the reset keeps it while it
  // holds any.
  base::Result<std::shared_ptr<JournalServer>> jServer = GetJournalServer(*this);
  // Null when no journal server is found. The raw pointer stays valid to the end of the method
  // because jServer keeps its owner in scope.
  JournalServer* journal = jServer.ok() ? jServer.value().get() : nullptr;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<::libtarn::DirtyBlockCache> old, resetCachesWithoutShutdown(journal));
  // Without a dirty cache there is nothing to wrap: journalizing says why.
  if (journal && mode_ == InitMode::Minimal) {
    if (base::Error err = journalizeBcaches(*journal)) {
      if (auto log = MakeLogger("")) log->Warning("Error journalizing dirty block cache: %+v", err);
    }
  }
  // Null means the reset handed back no cache to retire, so there is nothing to shut down here.
  if (old) {
    if (base::Error err = old->Shutdown()) {
      if (auto log = MakeLogger("")) log->Warning("Error shutting down old dirty block cache: %+v", err);
    }
  }
  return {};
}

// Minimum, maximum and starting capacity are the same 26214400 bytes (25 * 1024 * 1024), which
// leaves the buffer no room to grow or shrink. The cache comes back already started and keeps the
// registry's clock alive.
std::shared_ptr<::libtarn::DirtyBlockCache> ConfigLocal::newJournalSideDirtyBlockCache() {
  return newRegistryDirtyBlockCache(Clock(), MakeLogger("DBCJ"), kJournalSyncBufferBytes, kJournalSyncBufferBytes,
                                    kJournalSyncBufferBytes);
}

// Expects the plain standard cache in the dirty slot. The check comes before either slot is
// changed, so a failure leaves both caches as they were.
base::Error ConfigLocal::journalizeBcaches(JournalServer& jServer) {
  std::shared_ptr<::libtarn::DirtyBlockCache> syncCache = DirtyBlockCache();
  if (dynamic_cast<DirtyBlockCacheStandard*>(syncCache.get()) == nullptr) {
    // An empty slot also lands here, since the cast of a null pointer yields null. It must be
    // tested before typeid, which would throw on a dereferenced null pointer.
    const std::string type = syncCache ? base::DemangledName(typeid(*syncCache)) : "<nil>";
    return base::Wrap(base::NewError(base::Format("Dirty bcache unexpectedly type %s", type)));
  }
  SetDirtyBlockCache(jServer.newJournalDirtyBlockCache(std::move(syncCache), newJournalSideDirtyBlockCache()));
  SetBlockCache(jServer.newJournalBlockCache(BlockCache()));
  return {};
}

// Has three outcomes: an error without a value, when no wrapper was installed; a value alone; or a
// value together with an error, when the journal is in place but its caches could not be wrapped.
// Callers must therefore test has_value() rather than treat any error as "no journal".
base::Result<std::shared_ptr<JournalServer>> ConfigLocal::StackJournalWrappers(const std::string& journalRoot,
                                                                              const ServerSet& servers) {
  if (GetJournalServer(*this).ok()) return base::Wrap(base::NewError("Trying to enable journaling twice"));
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(journalRoot, 0700));
  // The facade, made after the journal, hears of its branch changes and flushes.
  auto listener = std::make_shared<facadeJournalListener>(*this);
  // The journal is given the block server, metadata operations and caches as they stand before
  // wrapping. Installing the wrappers first would hand the journal its own wrappers as the
  // components beneath it.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<JournalServer> jServer,
                        makeJournalServer(*this, MakeLogger(""), journalRoot, servers, BlockCache(),
                                          DirtyBlockCache(), BlockServer(), MDOps(), listener, listener));
  // From here on the journal stays installed, whatever fails.
  SetBlockServer(jServer->newJournalBlockServer());
  SetMDOps(jServer->newJournalMDOps());
  base::Error wrapErr = journalizeBcaches(*jServer);
  return {std::move(jServer), std::move(wrapErr)};
}

// Gives up early only if there is no journal at all. With a journal whose caches failed to wrap,
// the existing journals are still enabled and the wrapping error is returned afterwards.
base::Error ConfigLocal::EnableExistingJournals(const base::Context& ctx,
                                                const base::Result<std::shared_ptr<JournalServer>>& stacked,
                                                TLFJournalBackgroundWorkStatus bws) {
  if (!stacked.has_value()) return stacked.error();
  base::Error enableErr;
  // A missing session is remembered rather than returned at once, so that it can be reported
  // together with a wrapping error.
  if (base::Result<SessionInfo> session = VEVUV()->GetCurrentSession(ctx); !session.ok()) {
    enableErr = session.error();
  } else {
    enableErr = stacked.value()->EnableExistingJournals(ctx, session.value().UID, session.value().VerifyingKey, bws);
  }
  const base::Error& wrapErr = stacked.error();
  if (wrapErr && enableErr) {
    return base::Wrap(base::NewError(base::Format("Got errors %+v and %+v", wrapErr, enableErr)));
  }
  return wrapErr ? wrapErr : enableErr;
}

// Runs both halves in one go. If the second fails, for instance for want of a session, the
// wrappers stay installed, and calling this again reports journaling enabled twice.
base::Error ConfigLocal::EnableJournaling(const base::Context& ctx, const std::string& journalRoot,
                                          const ServerSet& servers, TLFJournalBackgroundWorkStatus bws) {
  return EnableExistingJournals(ctx, StackJournalWrappers(journalRoot, servers), bws);
}

// Checking and making under one lock lets concurrent callers end up with a single cache. A failure
// leaves the slot empty, so a later call tries again. Enable the disk limiter beforehand: the
// cache's view of the registry takes the limiter once, when it is built.
base::Error ConfigLocal::MakeDiskBlockCacheIfNotExists() {
  // Its own lock: the new cache reads the registry while it is made.
  std::lock_guard<std::mutex> guard(diskCacheMakeLock_);
  if (DiskBlockCache()) return {};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<::libtarn::DiskBlockCache> cache,
                        newRegistryDiskBlockCache(*this, storageRoot_));
  Replace(diskBlockCache_, std::move(cache));
  return {};
}

base::Error ConfigLocal::EnableDiskLimiter(const std::string& root) {
  if (DiskLimiter()) return base::Wrap(base::NewError("c.diskLimiter is already non-nil"));
  // The quota callback captures the registry itself, so the limiter must not call it once the
  // registry is gone.
  backpressureDiskLimiterParams params = makeDefaultBackpressureDiskLimiterParams(
      root, [this](const oxbeam1::UserOrTeamID& chargedTo) { return getQuotaUsage(chargedTo); });
  std::shared_ptr<logger::Logger> log = MakeLogger("");
  log->Debug("Setting disk storage byte limit to %d and file limit to %d", params.byteLimit, params.fileLimit);
  (void)ioutil::MkdirAll(root, 0700);  // the limiter reports a root it cannot read
  base::Result<std::shared_ptr<backpressureDiskLimiter>> limiter = newBackpressureDiskLimiter(log, params);
  if (!limiter.ok()) return limiter.error();
  Replace(diskLimiter_, std::shared_ptr<::libtarn::DiskLimiter>(std::move(limiter).value()));
  return {};
}

// An unknown folder counts as not synced. The lookup uses find because operator[] would insert an
// entry while only the read lock is held.
bool ConfigLocal::IsSyncedTlf(const tlf::ID& tlf) const {
  base::ReadGuard guard(lock_);
  auto it = syncedTlfs_.find(tlf);
  return it != syncedTlfs_.end() && it->second;
}

// The write lock covers both opening the synced-folder cache and setting the mark, so no reader
// sees a folder marked before that cache is enabled. If enabling fails, the mark keeps its old
// value. Unmarking needs no disk cache and stores false instead of erasing the entry.
base::Error ConfigLocal::SetTlfSyncState(const tlf::ID& tlf, bool isSynced) {
  base::WriteGuard guard(lock_);
  if (isSynced) {
    // Only the wrapped disk cache keeps synced folders apart.
    auto wrapped = std::dynamic_pointer_cast<diskBlockCacheWrapped>(diskBlockCache_);
    if (!wrapped) return base::Wrap(base::NewError("Invalid disk cache type to set TLF sync state."));
    TARN_RETURN_IF_ERROR(wrapped->enableSyncCache());
  }
  syncedTlfs_[tlf] = isSynced;
  return {};
}

}  // namespace libtarn
