/*
 * Answers user-key lookups from a memory map backed by the local database, and loads the user when
 * neither holds a usable record. A load enters at loadWithInfo, which takes the UID's named lock
 * and leaves the decisions to loadLocked. From there getCachedUPAK reads, putUPAKToCache writes
 * and answer shapes the result. Those helpers and removeFromCaches do not take the named lock
 * themselves, so callers that need a read and a later write to belong together must already hold
 * it. The mutex protects the map alone, and freshness is judged from the CachedAt stamp that each
 * path sets before a put.
 */
#include "libob/upak/cached_upak_loader.h"

#include "base/format.h"
#include "libob/errors/identify_errors.h"
#include "libob/loaduser/full_self_cacher.h"
#include "libob/localdb/json_local_db.h"
#include "libob/userexim/user_exports.h"
#include "libob/util/log_tags.h"
#include "logger/logger.h"

namespace libob {

namespace {

// Part of the disk key, so changing it makes every stored record a plain miss. The minor version
// is different: it is stored inside the record and compared after decoding.
constexpr int kRecordVersion = 2;

std::string culDebug(const oxbeam1::UID& uid) { return base::Format("CachedUPAKLoader#Load(%s)", uid); }

oxbeam1::Time nowMilli(GlobalContext& g) { return g.Clock().Now().UnixMilli(); }

base::Result<std::string> encodeRecord(const UPAKRecord& record) {
  codec::JsonHandle h;
  base::Bytes out;
  codec::Encoder e(h, &out);
  TARN_RETURN_IF_ERROR(e.Encode(record));
  return out.str();
}

// Fills the caller's record in place, so its contents count only when the returned error is empty.
base::Error decodeRecord(std::span<const uint8_t> json, UPAKRecord& record) {
  codec::JsonHandle h;
  codec::Decoder d(h, json);
  return d.Decode(&record);
}

}  // namespace

DbKey culDBKeyVersioned(int version, const oxbeam1::UID& uid) {
  return DbKey{.Typ = ObjTypeUserPlusKeysV2, .Key = base::Format("%d:%s", version, uid)};
}

DbKey culDBKeyV2(const oxbeam1::UID& uid) { return culDBKeyVersioned(kRecordVersion, uid); }

DbKey culDBKeyV1(const oxbeam1::UID& uid) { return DbKey{.Typ = ObjTypeUserPlusKeysV1, .Key = uid.String()}; }

UPAKSources UPAKSources::Standard() {
  // The leaf lookup is written with its full namespace because the bare name would find the
  // struct's own member here.
  return UPAKSources{
      .loadUser = [](GlobalContext& g, LoadUserRequest arg) { return LoadUser(g, std::move(arg)); },
      .lookupSigHintsAndMerkleLeaf = ::libob::lookupSigHintsAndMerkleLeaf,
      .exportUser = ExportToUPKV2AllIncarnations,
  };
}

CachedUPAKLoader::CachedUPAKLoader(GlobalContext* g, base::Duration freshness, UPAKSources sources)
    : CachedUPAKLoader(g, freshness, false, std::move(sources)) {}

// Freshness is held as a nanosecond count in an atomic, so Disable can change it while loads are
// running without taking a lock.
CachedUPAKLoader::CachedUPAKLoader(GlobalContext* g, base::Duration freshness, bool no_cache, UPAKSources sources)
    : Contextified(g), sources_(std::move(sources)), noCache_(no_cache), freshness_(freshness.Nanoseconds()) {}

std::shared_ptr<CachedUPAKLoader> CachedUPAKLoader::NewUncached(GlobalContext* g, UPAKSources sources) {
  // Uses new directly because the constructor taking no_cache is private and make_shared cannot
  // reach it.
  return std::shared_ptr<CachedUPAKLoader>(new CachedUPAKLoader(g, base::Duration(), true, std::move(sources)));
}

std::pair<std::shared_ptr<UPAKRecord>, bool> CachedUPAKLoader::getCachedUPAK(const base::Context& ctx,
                                                                             const oxbeam1::UID& uid,
                                                                             CachedUserLoadInfo* info) {
  auto log = G().GetLog();
  // Read once, so the disabled test and the age comparison below use the same value even if
  // Disable runs in between.
  const base::Duration freshness(freshness_.load());
  if (freshness == base::Duration() || noCache_) {
    log->CDebugf(ctx, "| cache miss since cache disabled");
    // The false is what callers see as not fresh. Disk is not consulted either, so with caching
    // off even a caller that accepts stale records gets a miss.
    return {nullptr, false};
  }
  std::shared_ptr<UPAKRecord> upak;
  {
    // The lock covers only the lookup. The copied pointer keeps the record alive if another thread
    // erases the entry afterwards.
    std::lock_guard lock(mu_);
    if (auto it = m_.find(uid.String()); it != m_.end()) upak = it->second;
  }
  if (upak != nullptr) {
    log->CDebugf(ctx, "| hit memory cache");
    if (info != nullptr) info->InCache = true;
  } else if (JSONLocalDb* db = G().GetLocalDb()) {
    auto stored = std::make_shared<UPAKRecord>();
    base::Result<DbValue> raw = db->GetRaw(culDBKeyV2(uid));
    base::Error err = raw.ok() ? base::Error() : raw.error();
    // Decoding is tried only when the read succeeded and found a value. A read or decode error is
    // logged and ends as a miss, so a damaged record leads to a new load rather than a failed one.
    if (!err && raw->has_value()) err = decodeRecord(base::AsBytes((*raw)->view()), *stored);
    if (err) {
      log->CWarningf(ctx, "trouble accessing UserPlusKeysV2AllIncarnations cache: %s", err.Message());
    } else if (!raw->has_value()) {
      log->CDebugf(ctx, "| missed disk cache");
    } else if (stored->MinorVersion == kCurrentMinorVersion) {
      log->CDebugf(ctx, "| hit disk cache");
      if (info != nullptr) info->InDiskCache = true;
      std::lock_guard lock(mu_);
      // Promotes the disk record to memory, so the next load reports InCache where this one
      // reports InDiskCache. The stored CachedAt comes along, and reading from disk does not renew
      // freshness.
      m_[uid.String()] = stored;
      upak = stored;
    } else {
      log->CDebugf(ctx, "| found old minor version %d, but wanted %d; will overwrite with fresh UPAK",
                   static_cast<int>(stored->MinorVersion), static_cast<int>(kCurrentMinorVersion));
    }
  }
  if (upak == nullptr) {
    log->CDebugf(ctx, "| missed cache");
    return {nullptr, true};
  }
  // A CachedAt of 0 means the time is unknown and counts as the greatest possible age. Otherwise
  // the limit is inclusive: with a 600 s window, a record stamped at 1000 ms is still fresh at
  // 601000 ms and stale at 602000 ms.
  const base::Duration age = upak->Uvv.CachedAt == 0
                                 ? base::Duration::Max()
                                 : base::kMillisecond * (nowMilli(G()) - upak->Uvv.CachedAt);
  const bool fresh = age <= freshness;
  if (fresh) {
    log->CDebugf(ctx, "| cache hit was fresh (cached %s ago)", age);
  } else {
    log->CDebugf(ctx, "| cache hit was stale (by %s)", age - freshness);
  }
  return {upak, fresh};
}

base::Error CachedUPAKLoader::putUPAKToCache(const base::Context& ctx, const std::shared_ptr<UPAKRecord>& record) {
  auto log = G().GetLog();
  if (noCache_) {
    log->CDebugf(ctx, "| no cache enabled, so not putting UPAK");
    return {};
  }
  const oxbeam1::UID uid = record->Current.Uid;
  log->CDebugf(ctx, "| Caching UPAK for %s", uid);
  bool refused = false;
  {
    std::lock_guard lock(mu_);
    auto it = m_.find(uid.String());
    // Either number going backwards is enough to refuse. With chain 5 and id 5 in memory, an
    // incoming 9 and 4 is refused, while an equal 5 and 5 is accepted. Equality has to pass
    // because a successful poll puts the same record again with a new CachedAt.
    refused = it != m_.end() && (record->Uvv.SigChain < it->second->Uvv.SigChain || record->Uvv.Id < it->second->Uvv.Id);
    if (!refused) m_[uid.String()] = record;
  }
  if (refused) {
    log->CDebugf(ctx, "| CachedUpakLoader#putUPAKToCache: Refusing to overwrite with stale object");
    return base::NewError("stale object rejected");
  }
  // Memory already holds the record at this point, so an error from here on concerns the disk copy
  // only.
  base::Error err;
  JSONLocalDb* db = G().GetLocalDb();
  base::Result<std::string> json = encodeRecord(*record);
  if (db == nullptr) {
    err = base::NewError("no local database");
  } else if (!json.ok()) {
    err = json.error();
  } else {
    err = db->PutRaw(culDBKeyV2(uid), base::AsBytes(*json));
  }
  if (err) log->CWarningf(ctx, "Error in writing UPAK for %s: %s", uid, err.Message());
  deleteV1UPAK(uid);
  return err;
}

base::Error CachedUPAKLoader::PutUserToCache(const base::Context& ctx, const User& user) {
  const auto* loaded = dynamic_cast<const UserStandard*>(&user);
  if (loaded == nullptr) return base::NewError("PutUserToCache: not a loaded user");
  NamedLock* lock = locktab_.AcquireOnName(ctx, G(), user.GetUID().String());
  base::Result<UPAKRecord> exported = sources_.exportUser(*loaded);
  base::Error err = exported.ok() ? base::Error() : exported.error();
  if (!err) {
    auto record = std::make_shared<UPAKRecord>(std::move(exported).value());
    // Stamped before the put so that memory and disk carry the same time; getCachedUPAK measures
    // age from it.
    record->Uvv.CachedAt = nowMilli(G());
    err = putUPAKToCache(ctx, record);
  }
  lock->Release(ctx);
  return err;
}

// Leaves the named lock to its callers: Invalidate takes it first, and loadLocked runs with it
// already held. Database errors are logged and not returned.
void CachedUPAKLoader::removeFromCaches(const oxbeam1::UID& uid) {
  {
    std::lock_guard lock(mu_);
    m_.erase(uid.String());
  }
  if (JSONLocalDb* db = G().GetLocalDb()) {
    if (base::Error err = db->Delete(culDBKeyV2(uid))) {
      G().GetLog()->Warning("Failed to remove %s from disk cache: %s", uid, err.Message());
    }
  }
  deleteV1UPAK(uid);
}

void CachedUPAKLoader::deleteV1UPAK(const oxbeam1::UID& uid) {
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return;
  if (base::Error err = db->Delete(culDBKeyV1(uid))) {
    G().GetLog()->Warning("Failed to remove %s v1 object from disk cache: %s", uid, err.Message());
  }
}

void CachedUPAKLoader::Invalidate(const base::Context& ctx, const oxbeam1::UID& uid) {
  G().GetLog()->Debug("| CachedUPAKLoader#Invalidate(%s)", uid);
  if (noCache_) return;
  NamedLock* lock = locktab_.AcquireOnName(ctx, G(), uid.String());
  removeFromCaches(uid);
  lock->Release(ctx);
}

// Disk records stay, so a later load can bring them back. Until then putUPAKToCache has nothing in
// memory to compare with and accepts an older record.
void CachedUPAKLoader::ClearMemory() {
  if (noCache_) return;
  std::lock_guard lock(mu_);
  m_ = {};
}

void CachedUPAKLoader::Disable() { freshness_.store(0); }

base::Result<UPAKLoaded<UPAKRecord>> CachedUPAKLoader::answer(std::shared_ptr<UPAKRecord> record,
                                                              std::shared_ptr<User> user, bool from_cache,
                                                              const UPAKAccessor& accessor) {
  if (accessor) {
    // Runs on the shared record itself while the UID's lock is held, so an accessor must not start
    // another load of the same UID through this loader.
    if (base::Error err = accessor(*record)) return err;
    return UPAKLoaded<UPAKRecord>{.upak = nullptr, .user = std::move(user)};
  }
  // The map still points at this record, so a copy keeps a caller's edits out of later answers.
  if (from_cache) record = std::make_shared<UPAKRecord>(oxbeam1::DeepCopy(*record));
  return UPAKLoaded<UPAKRecord>{.upak = std::move(record), .user = std::move(user)};
}

base::Result<UPAKLoaded<UPAKRecord>> CachedUPAKLoader::loadLocked(const base::Context& ctx, LoadUserArg& arg,
                                                                  CachedUserLoadInfo* info,
                                                                  const UPAKAccessor& accessor,
                                                                  const std::string& what) {
  auto log = G().GetLog();
  const oxbeam1::UID uid = arg.uid;
  std::shared_ptr<UPAKRecord> upak;
  bool fresh = false;
  if (!arg.force_reload) std::tie(upak, fresh) = getCachedUPAK(ctx, uid, info);
  // Clearing fresh after the lookup keeps the record at hand, so an unchanged chain costs one leaf
  // lookup and no user load.
  if (arg.force_poll) {
    log->CDebugf(ctx, "%s: force-poll required us to repoll (fresh=%v)", what, fresh);
    fresh = false;
  }
  LoadUserRequest req;
  static_cast<LoadUserArg&>(req) = arg;
  if (upak != nullptr) {
    log->CDebugf(ctx, "%s: cache-hit; fresh=%v", what, fresh);
    if (fresh || arg.stale_ok) return answer(upak, nullptr, true, accessor);
    if (info != nullptr) info->TimedOut = true;
    // A failed lookup returns here with the cached entry untouched, so it can still serve a later
    // load.
    TARN_ASSIGN_OR_RETURN(auto hints_and_leaf, sources_.lookupSigHintsAndMerkleLeaf(ctx, G(), uid));
    if (info != nullptr) info->LoadedLeaf = true;
    const std::optional<MerkleUserLeaf>& leaf = hints_and_leaf.second;
    // No leaf, or a leaf without an eldest key, means the account was reset or is gone.
    const bool nuked = !leaf || !leaf->eldest.Exists();
    if (nuked) {
      log->CDebugf(ctx, "%s: cache-hit; but user is nuked, evicting", what);
      // Evicting first also means the record loaded below is not compared with the old one, whose
      // higher numbers could get it refused.
      removeFromCaches(uid);
    } else if (leaf->public_ && leaf->public_->Seqno == upak->Uvv.SigChain) {
      log->CDebugf(ctx, "%s: cache-hit; fresh after poll", what);
      upak->Uvv.CachedAt = nowMilli(G());
      (void)putUPAKToCache(ctx, upak);  // a failed refresh of the disk copy costs a later poll only
      return answer(upak, nullptr, true, accessor);
    }
    if (info != nullptr) info->StaleVersion = true;
    // Passes on what the poll already fetched, so the load can work from the same leaf.
    req.SigHints = hints_and_leaf.first;
    req.MerkleLeaf = leaf;
  } else if (arg.cached_only) {
    return UserNotFoundError(uid, "no cached user found");
  }
  log->CDebugf(ctx, "%s: LoadUser", what);
  auto [user, load_err] = sources_.loadUser(G(), std::move(req));
  if (info != nullptr) info->LoadedUser = true;
  std::shared_ptr<UPAKRecord> loaded;
  if (user != nullptr) {
    base::Result<UPAKRecord> exported = sources_.exportUser(*user);
    if (!exported.ok()) return exported.error();
    loaded = std::make_shared<UPAKRecord>(std::move(exported).value());
    loaded->Uvv.CachedAt = nowMilli(G());
  }
  if (load_err) {
    if (loaded == nullptr && user == nullptr) return load_err;
    // The result carries a value and an error together, so callers have to check both. Returning
    // before the put keeps a record from a failed load out of the cache.
    return base::Result<UPAKLoaded<UPAKRecord>>(UPAKLoaded<UPAKRecord>{.upak = loaded, .user = user}, load_err);
  }
  if (user == nullptr) return UserNotFoundError(uid, "LoadUser failed");
  (void)putUPAKToCache(ctx, loaded);  // a refused or failed put still answers with the loaded record
  if (TestDeadlocker) TestDeadlocker();
  return answer(loaded, user, false, accessor);
}

void CachedUPAKLoader::handToFullSelfer(const base::Context& ctx, const std::shared_ptr<User>& user) {
  auto* cacher = dynamic_cast<CachedFullSelf*>(G().GetFullSelfer().get());
  auto loaded = std::dynamic_pointer_cast<UserStandard>(user);
  // Does nothing when the context uses another kind of full-selfer, or when the user is not a
  // UserStandard.
  if (cacher == nullptr || loaded == nullptr) return;
  if (base::Error err = cacher->Update(ctx, loaded)) {
    G().GetLog()->CDebugf(ctx, "| full self cache update failed: %s", err.Message());
  }
}

base::Result<UPAKLoaded<UPAKRecord>> CachedUPAKLoader::loadWithInfo(LoadUserArg arg, CachedUserLoadInfo* info,
                                                                    const UPAKAccessor& accessor,
                                                                    bool return_full_user) {
  const base::Context ctx = WithLogTag(arg.ctx, "LU");
  arg.ctx = ctx;
  const std::string what = culDebug(arg.uid);
  base::Error err;
  // The trace holds a pointer to err, so every return below must set err first for the exit log to
  // show the outcome.
  TraceExit trace = G().CTrace(ctx, what, &err);
  if (!arg.uid.Exists()) return err = base::NewError("need a UID to load UPAK from loader");
  NamedLock* lock = locktab_.AcquireOnName(ctx, G(), arg.uid.String());
  // The early returns all sit inside loadLocked, which leaves a single path here to the Release
  // below.
  base::Result<UPAKLoaded<UPAKRecord>> res = loadLocked(ctx, arg, info, accessor, what);
  lock->Release(ctx);
  err = res.error();
  if (!res.has_value()) return res;
  if (!return_full_user) res->user.reset();
  // Runs after the UID's lock is released, and is skipped when the load reported an error.
  if (res->user != nullptr && !err) handToFullSelfer(ctx, res->user);
  return res;
}

std::shared_ptr<UPAKLoader> NewUPAKLoader(GlobalContext& g, bool cached, base::Duration freshness) {
  if (!cached) return CachedUPAKLoader::NewUncached(&g);
  return std::make_shared<CachedUPAKLoader>(&g, freshness);
}

}  // namespace libob
