/*
 * Asks the local service about sessions, users, teams, favorites and merkle roots, and turns its
 * protocol replies into the library's own types. The user and team lookups share one path: look in
 * the map under its lock, let go of the lock, call the service, convert the reply, then lock again
 * to store it. A failed call or conversion is returned and leaves nothing new in a cache. The
 * session follows the same path but also counts its clears, so that an answer overtaken by a clear
 * is not kept. FillClients has to run before any operation, since they use clients_ without a
 * check or a lock.
 */
#include "libtarn/daemonrpc/oxbeam_service_base.h"

#include <algorithm>
#include <mutex>

#include "base/fatal.h"
#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/username/normalized_username.h"
#include "libtarn/config/config.h"
#include "libtarn/daemonrpc/service_logins.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/journal/limiter/registry_quota_usage.h"
#include "libtarn/md/merkle_root.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// The two tolerances go to the merkle root cache, while the freshness goes to the service with
// each fetch. The freshness is in milliseconds and equals the blocking tolerance: 60 s is 60000
// ms.
constexpr base::Duration kMerkleBackgroundTolerance = base::kSecond * 30;
constexpr base::Duration kMerkleBlockingTolerance = base::kSecond * 60;
constexpr int32_t kMerkleFreshnessMsec = 60000;

// Serves both the cache's getter and the direct path without a cache, so both ask with the same
// freshness. The time that comes with the root is dropped.
base::Result<oxbeam1::MerkleRootV2> fetchMerkleRoot(const base::Context& ctx, oxbeam1::MerkleInterface& merkle) {
  base::Result<oxbeam1::MerkleRootAndTime> res = merkle.GetCurrentMerkleRoot(ctx, kMerkleFreshnessMsec);
  if (!res.ok()) return res.error();
  return res->Root;
}

// What a list of the service's device keys yields.
struct filteredKeys {
  std::vector<tarncrypto::VerifyingKey> verifying;
  std::vector<tarncrypto::CryptPublicKey> crypt;
  std::map<oxbeam1::KID, std::string> names;
};

// Sorts one key into `out`; `parents` records each key's parent.
base::Error processKey(const oxbeam1::PublicKey& key, filteredKeys& out,
                       std::map<oxbeam1::KID, oxbeam1::KID>& parents) {
  // PGP keys are skipped before the import, so they appear in neither key list and give no name.
  if (!key.PGPFingerprint.empty()) return {};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<libob::GenericKey> imported, libob::ImportKeypairFromKID(key.KID));
  const oxbeam1::KID kid = imported->GetKID();
  // A sibkey is taken as a signing key and any other key as an encryption key; each key lands in
  // exactly one of the two lists.
  if (key.IsSibkey) {
    out.verifying.push_back(tarncrypto::MakeVerifyingKey(kid));
  } else {
    out.crypt.push_back(tarncrypto::MakeCryptPublicKey(kid));
  }
  if (!key.DeviceDescription.empty()) out.names[kid] = key.DeviceDescription;
  if (!key.ParentID.empty()) {
    // A malformed parent ID fails the whole key list, not just this key, because the callers
    // return on the first error.
    TARN_ASSIGN_OR_RETURN(oxbeam1::KID parent, oxbeam1::KIDFromStringChecked(key.ParentID));
    parents[kid] = parent;
  }
  return {};
}

// An encryption subkey without a name shows its device's signing key's name.
void updateKIDNamesFromParents(std::map<oxbeam1::KID, std::string>& names,
                               const std::map<oxbeam1::KID, oxbeam1::KID>& parents) {
  // A name of the key's own wins. If key A has no name and its parent B is called "laptop", A
  // becomes "laptop"; if B has no name either, A stays out of the map.
  for (const auto& [kid, parent] : parents) {
    if (names.contains(kid)) continue;
    if (auto it = names.find(parent); it != names.end()) names[kid] = it->second;
  }
}

base::Result<filteredKeys> filterKeys(const base::List<oxbeam1::PublicKey>& keys) {
  filteredKeys out;
  std::map<oxbeam1::KID, oxbeam1::KID> parents;
  for (const oxbeam1::PublicKey& key : keys) TARN_RETURN_IF_ERROR(processKey(key, out, parents));
  // Names are inherited only after the whole list is read, because a subkey may come before its
  // parent.
  updateKIDNamesFromParents(out.names, parents);
  return out;
}

struct filteredRevokedKeys {
  std::map<tarncrypto::VerifyingKey, oxbeam1::OxbeamTime, ByKeyID> verifying;
  std::map<tarncrypto::CryptPublicKey, oxbeam1::OxbeamTime, ByKeyID> crypt;
  std::map<oxbeam1::KID, std::string> names;
};

base::Result<filteredRevokedKeys> filterRevokedKeys(const base::List<oxbeam1::RevokedKey>& keys) {
  filteredRevokedKeys out;
  std::map<oxbeam1::KID, oxbeam1::KID> parents;
  for (const oxbeam1::RevokedKey& revoked : keys) {
    // A fresh filteredKeys for each key ties the sorted result to this key's revocation time. The
    // parents map is shared across the loop, since a key and its parent are separate entries.
    filteredKeys one;
    TARN_RETURN_IF_ERROR(processKey(revoked.Key, one, parents));
    for (const auto& k : one.verifying) out.verifying[k] = revoked.Time;
    for (const auto& k : one.crypt) out.crypt[k] = revoked.Time;
    out.names.insert(one.names.begin(), one.names.end());
  }
  updateKIDNamesFromParents(out.names, parents);
  return out;
}

base::Result<UserInfo> processUserPlusKeys(const oxbeam1::UserPlusKeys& upk) {
  TARN_ASSIGN_OR_RETURN(filteredKeys current, filterKeys(upk.DeviceKeys));
  TARN_ASSIGN_OR_RETURN(filteredRevokedKeys revoked, filterRevokedKeys(upk.RevokedDeviceKeys));
  // KIDNames covers current and revoked keys alike. Where both lists name the same KID, the
  // revoked list's name replaces the current one.
  for (const auto& [kid, name] : revoked.names) current.names[kid] = name;
  UserInfo info;
  info.Name = libob::NewNormalizedUsername(upk.Username);
  info.UID = upk.Uid;
  info.VerifyingKeys = std::move(current.verifying);
  info.CryptPublicKeys = std::move(current.crypt);
  info.KIDNames = std::move(current.names);
  info.EldestSeqno = upk.EldestSeqno;
  info.RevokedVerifyingKeys = std::move(revoked.verifying);
  info.RevokedCryptPublicKeys = std::move(revoked.crypt);
  return info;
}

// teamCacheHit depends on this limit: it accepts a writer for whatever role is asked, which would
// not hold for a role outside these three.
bool isAllowedLoadTeamRole(oxbeam1::TeamRole role) {
  return role == oxbeam1::TeamRole::NONE || role == oxbeam1::TeamRole::READER || role == oxbeam1::TeamRole::WRITER;
}

// Whether the cached team answers the request as it stands.
bool teamCacheHit(const TeamInfo& info, KeyGen desiredKeyGen, const oxbeam1::UserVersion& desiredUser,
                  oxbeam1::TeamRole desiredRole) {
  // A generation below 1 asks for no particular key. With LatestKeyGen 2, a request for 3 misses
  // and goes to the service, while 2, 1 or 0 pass this test.
  if (desiredKeyGen >= 1 && desiredKeyGen > info.LatestKeyGen) return false;
  if (desiredUser.Uid.IsNil()) return true;
  if (info.Writers.contains(desiredUser.Uid)) return true;
  // A reader is enough for NONE or READER. If WRITER is wanted and the user is known only as a
  // reader, the lookup misses, so that a promotion since the team was cached can be seen.
  const bool readerRole = desiredRole == oxbeam1::TeamRole::NONE || desiredRole == oxbeam1::TeamRole::READER;
  return readerRole && info.Readers.contains(desiredUser.Uid);
}

// Goes by the last two characters of the ID's text form. The length test comes first because
// size() - 2 would wrap around on a shorter text and compare would throw.
bool isSubteam(const oxbeam1::TeamID& tid) {
  const std::string text = tid.String();
  return text.size() >= 2 && text.compare(text.size() - 2, 2, "25") == 0;
}

}  // namespace

// The fetcher of the merkle root cache. A refresh runs on a task of its own
// and may outlast the client, so it holds the client's merkle client weakly
// and refuses once the client has gone.
class oxbeamServiceMerkleGetter : public merkleRootGetter {
 public:
  void setClient(const std::shared_ptr<oxbeam1::MerkleInterface>& merkle) {
    std::lock_guard lock(mu_);
    merkle_ = merkle;
  }
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override {
    std::shared_ptr<oxbeam1::MerkleInterface> merkle;
    {
      std::lock_guard lock(mu_);
      // The strong pointer keeps the merkle client alive for the whole fetch, which runs after mu_
      // is released. Before setClient has run the weak pointer is empty, and the fetch is refused
      // in the same way.
      merkle = merkle_.lock();
    }
    if (!merkle) return base::NewError("the service client is gone");
    return fetchMerkleRoot(ctx, *merkle);
  }

 private:
  std::mutex mu_;
  std::weak_ptr<oxbeam1::MerkleInterface> merkle_;
};

base::Error ConvertIdentifyError(const std::string& assertion, const base::Error& err) {
  if (base::isType<libob::NotFoundError>(err) || base::isType<libob::ResolutionError>(err)) {
    return NoSuchUserError(assertion);
  }
  return err;
}

OxbeamServiceBase::OxbeamServiceBase(Config* config, Context& env, std::shared_ptr<logger::Logger> log)
    : config_(config), env_(env), log_(std::move(log)) {
  if (config_ != nullptr) {
    // The getter is built first because the root cache takes it, and it has no client until
    // FillClients. Without a config both pointers stay null, which the later code tests for.
    merkleGetter_ = std::make_shared<oxbeamServiceMerkleGetter>();
    merkleRoot_ = std::make_shared<EventuallyConsistentMerkleRoot>(newRegistryClocks(*config_),
                                                                   config_->MakeLogger("ECMR"), merkleGetter_);
  }
}

OxbeamServiceBase::~OxbeamServiceBase() = default;

void OxbeamServiceBase::FillClients(Clients clients) {
  clients_ = std::move(clients);
  // Takes the merkle client from clients_, as the parameter has already been moved from. The
  // getter keeps only a weak pointer, so clients_ is what holds the client.
  if (merkleGetter_) merkleGetter_->setClient(clients_.merkle);
}

void OxbeamServiceBase::clearCaches() {
  clearCachedSession();
  {
    // This scope ends before the team lock is taken, so the two cache locks are never held
    // together here and no lock order arises between them.
    std::unique_lock lock(userCacheLock_);
    userCache_ = {};
    userCacheUnverifiedKeys_ = {};
  }
  std::unique_lock lock(teamCacheLock_);
  teamCache_ = {};
}

SessionInfo OxbeamServiceBase::cachedSession() {
  std::lock_guard lock(sessionCacheLock_);
  return cachedCurrentSession_;
}

void OxbeamServiceBase::clearCachedSession() {
  {
    std::lock_guard lock(sessionCacheLock_);
    cachedCurrentSession_ = SessionInfo{};
    // Counted even when nothing was cached, because a fetch may be under way whose answer must not
    // be stored.
    ++sessionClears_;
  }
  // The folders keep the session for their reads: the next answer may be
  // another one (or none), whether or not a login step follows.
  if (config_ == nullptr) return;
  // Called with sessionCacheLock_ released: the mutex is not recursive, so a callback that asked
  // for the session on this thread would otherwise block on it.
  if (std::shared_ptr<TARNOps> ops = config_->TARNOps()) ops->SessionChanged();
}

// Sets *isNew only for the call that stores its answer in the cache. A cached answer, an error or
// an answer that is not kept leaves it false. A default SessionInfo stands for an empty cache.
base::Result<SessionInfo> OxbeamServiceBase::getCurrentSession(const base::Context& ctx, int sessionID,
                                                               bool* isNew) {
  *isNew = false;
  uint64_t clears;
  {
    std::lock_guard lock(sessionCacheLock_);
    if (cachedCurrentSession_ != SessionInfo{}) return cachedCurrentSession_;
    // Read under the same lock as the empty cache, so that no clear can slip in between the two.
    // If it reads 4 here and a clear makes it 5 during the call, the answer still goes to the
    // caller but is not cached.
    clears = sessionClears_;
  }
  // Not under the lock: the call may reconnect, and the reconnect clears the
  // caches.
  base::Result<oxbeam1::Session> res = clients_.session->CurrentSession(ctx, sessionID);
  if (!res.ok()) {
    if (base::isType<libob::NoSessionError>(res.error())) return NoCurrentSessionError();
    return res.error();
  }
  TARN_ASSIGN_OR_RETURN(SessionInfo s, SessionInfoFromProtocol(*res));
  {
    std::lock_guard lock(sessionCacheLock_);
    // A clear since the call began may have been for a change the answer
    // predates: keep nothing then. Of concurrent fetches the first one stores.
    if (clears != sessionClears_ || cachedCurrentSession_ != SessionInfo{}) return s;
    cachedCurrentSession_ = s;
  }
  log_->CDebugf(ctx, "new session with username %s, uid %s, crypt public key %s, and verifying key %s", s.Name,
                s.UID, s.CryptPublicKey, s.VerifyingKey);
  *isNew = true;
  return s;
}

base::Result<SessionInfo> OxbeamServiceBase::CurrentSession(const base::Context& ctx, int sessionID) {
  bool isNew = false;
  TARN_ASSIGN_OR_RETURN(SessionInfo s, getCurrentSession(ctx, sessionID, &isNew));
  // Of several callers that fetch at once, only the one whose answer was stored runs the log-in
  // steps, so they run once per cached session. The others return without waiting for them.
  if (isNew && config_ != nullptr) serviceLoggedIn(ctx, *config_, s, TLFJournalBackgroundWorkEnabled);
  return s;
}

base::Result<ResolvedAssertion> OxbeamServiceBase::Resolve(const base::Context& ctx, const std::string& assertion) {
  base::Result<oxbeam1::UserOrTeamLite> res = clients_.identify->Resolve3(ctx, assertion);
  if (!res.ok()) return ConvertIdentifyError(assertion, res.error());
  return ResolvedAssertion{libob::NewNormalizedUsername(res->Name), res->Id};
}

base::Result<ResolvedAssertion> OxbeamServiceBase::Identify(const base::Context& ctx, const std::string& assertion,
                                                            const std::string& reason) {
  // The identify settings travel in the context: they give the behavior sent to the service and,
  // optionally, a queue for the breaks found.
  std::shared_ptr<extendedIdentify> ei = getExtendedIdentify(ctx);
  oxbeam1::IdentifyLiteArg arg;
  arg.Assertion = assertion;
  arg.Reason.Reason = reason;
  arg.UseDelegateUI = true;
  arg.CanSuppressUI = true;
  arg.IdentifyBehavior = ei->behavior();
  base::Result<oxbeam1::IdentifyLiteRes> res = clients_.identify->IdentifyLite(ctx, arg);
  const oxbeam1::IdentifyLiteRes lite = res.has_value() ? *res : oxbeam1::IdentifyLiteRes{};
  if (!res.ok()) {
    if (!base::isType<libob::NoSigChainError>(res.error())) return ConvertIdentifyError(assertion, res.error());
    log_->CDebugf(ctx, "Ignoring error (%s) for user %s with no sigchain", res.error(), lite.Ul.Name);
  }
  ResolvedAssertion out{libob::NewNormalizedUsername(lite.Ul.Name), lite.Ul.Id};
  if (lite.Ul.Id.IsUser()) {
    TARN_ASSIGN_OR_RETURN(oxbeam1::UID uid, lite.Ul.Id.AsUser());
    // Breaks are reported for users only, and only when the context has a queue. They are sent
    // even when the list is empty, and a failed send fails the identify as a whole.
    if (std::shared_ptr<userBreaksQueue> breaks = ei->userBreaks()) {
      oxbeam1::TLFIdentifyFailure failure{.User = {.Uid = uid, .Username = lite.Ul.Name},
                                          .Breaks = lite.TrackBreaks};
      TARN_RETURN_IF_ERROR(breaks->Send(ctx, std::move(failure)));
    }
  }
  return out;
}

void OxbeamServiceBase::storeUser(const oxbeam1::UID& uid, const UserInfo& info) {
  std::unique_lock lock(userCacheLock_);
  // A user without a name is never cached, and an older entry is removed, so the next load asks
  // the service again. The caller of LoadUserPlusKeys still gets the info.
  if (info.Name.IsNil()) {
    userCache_.erase(uid);
  } else {
    userCache_[uid] = info;
  }
}

base::Result<UserInfo> OxbeamServiceBase::LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                                           const oxbeam1::KID& pollForKID) {
  {
    std::shared_lock lock(userCacheLock_);
    if (auto it = userCache_.find(uid); it != userCache_.end()) {
      const std::vector<tarncrypto::VerifyingKey>& keys = it->second.VerifyingKeys;
      // A cached user answers only if no KID is polled for or the KID is among its current
      // verifying keys. A KID found only among the encryption or revoked keys counts as missing,
      // and the service is asked with it.
      const bool polled = pollForKID.IsNil() || std::any_of(keys.begin(), keys.end(), [&](const auto& k) {
                            return k.KID() == pollForKID;
                          });
      if (polled) return it->second;
    }
  }
  oxbeam1::LoadUserPlusKeysArg arg{.SessionID = 0, .Uid = uid, .PollForKID = pollForKID};
  base::Result<oxbeam1::UserPlusKeys> res = clients_.user->LoadUserPlusKeys(ctx, arg);
  if (!res.ok()) return res.error();
  TARN_ASSIGN_OR_RETURN(UserInfo info, processUserPlusKeys(*res));
  // The shared lock above has ended with its block; storeUser takes the same mutex exclusively and
  // would deadlock against it.
  storeUser(uid, info);
  return info;
}

base::Result<std::vector<oxbeam1::PublicKey>> OxbeamServiceBase::LoadUnverifiedKeys(const base::Context& ctx,
                                                                                    const oxbeam1::UID& uid) {
  {
    std::shared_lock lock(userCacheLock_);
    if (auto it = userCacheUnverifiedKeys_.find(uid); it != userCacheUnverifiedKeys_.end()) return it->second;
  }
  base::Result<base::List<oxbeam1::PublicKey>> res =
      clients_.user->LoadAllPublicKeysUnverified(ctx, {.SessionID = 0, .Uid = uid});
  if (!res.ok()) return res.error();
  std::vector<oxbeam1::PublicKey> keys(res->begin(), res->end());
  std::unique_lock lock(userCacheLock_);
  // An empty list is cached as well, so a user without keys is not asked for again until flushed.
  // This map shares userCacheLock_ with userCache_, but their entries come and go separately.
  userCacheUnverifiedKeys_[uid] = keys;
  return keys;
}

base::Result<TeamInfo> OxbeamServiceBase::LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                                           KeyGen desiredKeyGen,
                                                           const oxbeam1::UserVersion& desiredUser,
                                                           oxbeam1::TeamRole desiredRole) {
  if (!isAllowedLoadTeamRole(desiredRole)) base::Fatal(base::Format("Disallowed team role: %v", desiredRole));
  {
    std::shared_lock lock(teamCacheLock_);
    if (auto it = teamCache_.find(tid); it != teamCache_.end()) {
      if (teamCacheHit(it->second, desiredKeyGen, desiredUser, desiredRole)) return it->second;
    }
  }
  oxbeam1::LoadTeamPlusApplicationKeysArg arg;
  arg.SessionID = 0;
  arg.Id = tid;
  arg.Application = oxbeam1::TeamApplication::TARN;
  // The same threshold as in teamCacheHit: only a generation of 1 or more makes the service look
  // for a newer key.
  if (desiredKeyGen >= 1) arg.Refreshers.NeedKeyGeneration = static_cast<oxbeam1::PerTeamKeyGeneration>(desiredKeyGen);
  if (!desiredUser.Uid.IsNil()) {
    arg.Refreshers.WantMembers.push_back(desiredUser);
    arg.Refreshers.WantMembersRole = desiredRole;
  }
  base::Result<oxbeam1::TeamPlusApplicationKeys> res = clients_.teams->LoadTeamPlusApplicationKeys(ctx, arg);
  if (!res.ok()) return res.error();
  // Checked before anything is stored, so that another team's keys cannot end up cached under tid.
  if (res->Id != tid) return base::NewError(base::Format("TID doesn't match: %s vs %s", tid, res->Id));

  TeamInfo info;
  info.Name = libob::NewNormalizedUsername(res->Name);
  info.TID = res->Id;
  for (const oxbeam1::TeamApplicationKey& key : res->ApplicationKeys) {
    const KeyGen gen = static_cast<KeyGen>(key.KeyGeneration);
    info.CryptKeys[gen] = tarncrypto::MakeTLFCryptKey(key.Key);
    // Keeping the maximum makes the order of the keys irrelevant: generations 2, 3, 1 give the
    // same result as 1, 2, 3.
    info.LatestKeyGen = std::max(info.LatestKeyGen, gen);
  }
  // Only the UID of each member is kept, so later cache checks match on the UID and not on the
  // rest of the user version.
  for (const oxbeam1::UserVersion& uv : res->Writers) info.Writers[uv.Uid] = true;
  for (const oxbeam1::UserVersion& uv : res->OnlyReaders) info.Readers[uv.Uid] = true;
  if (isSubteam(tid)) {
    // Only subteams cost this second call; for other teams RootID keeps its default. If it fails,
    // the whole load fails and the team is not cached.
    base::Result<oxbeam1::TeamID> root = clients_.teams->GetTeamRootID(ctx, tid);
    if (!root.ok()) return root.error();
    info.RootID = *root;
  }
  std::unique_lock lock(teamCacheLock_);
  if (info.Name.IsNil()) {
    teamCache_.erase(tid);
  } else {
    teamCache_[tid] = info;
  }
  // The reply is not compared with the desired generation or member, so the caller must check that
  // what it asked for is there.
  return info;
}

base::Result<oxbeam1::MerkleRootV2> OxbeamServiceBase::GetCurrentMerkleRoot(const base::Context& ctx) {
  // Without a config there is no root cache, and each call goes to the service.
  if (!merkleRoot_) return fetchMerkleRoot(ctx, *clients_.merkle);
  TARN_ASSIGN_OR_RETURN(EventuallyConsistentMerkleRoot::Cached cached,
                        merkleRoot_->Get(ctx, kMerkleBackgroundTolerance, kMerkleBlockingTolerance));
  return cached.root;
}

base::Error OxbeamServiceBase::FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) {
  return clients_.favorite->FavoriteAdd(ctx, {.SessionID = 0, .Folder = folder});
}

base::Error OxbeamServiceBase::FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) {
  // Removing a favorite is sent to the service as an ignore.
  return clients_.favorite->FavoriteIgnore(ctx, {.SessionID = 0, .Folder = folder});
}

base::Result<std::vector<oxbeam1::Folder>> OxbeamServiceBase::FavoriteList(const base::Context& ctx, int sessionID) {
  base::Result<oxbeam1::FavoritesResult> res = clients_.favorite->GetFavorites(ctx, sessionID);
  if (!res.ok()) return res.error();
  return std::vector<oxbeam1::Folder>(res->FavoriteFolders.begin(), res->FavoriteFolders.end());
}

// `last` must be one of the two fields guarded by this lock. Only the name just before is
// remembered: a, a, b, a logs three lines. The notification itself is sent each time, logged or
// not.
void OxbeamServiceBase::logOnceFor(std::string& last, const std::string& name) {
  std::lock_guard lock(lastNotificationFilenameLock_);
  if (last == name) return;
  last = name;
  log_->Debug("Sending notification for %s", name);
}

base::Error OxbeamServiceBase::Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) {
  logOnceFor(lastNotificationFilename_, notification.Filename);
  return clients_.tarn->FSEvent(ctx, notification);
}

base::Error OxbeamServiceBase::NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) {
  logOnceFor(lastSyncNotificationPath_, status.Path);
  return clients_.tarn->FSSyncEvent(ctx, status);
}

// Drops the processed keys only; the unverified keys of the same user stay until their own flush.
void OxbeamServiceBase::FlushUserFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) {
  log_->CDebugf(ctx, "Flushing cache for user %s", uid);
  std::unique_lock lock(userCacheLock_);
  userCache_.erase(uid);
}

void OxbeamServiceBase::FlushUserUnverifiedKeysFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) {
  log_->CDebugf(ctx, "Flushing cache of unverified keys for user %s", uid);
  std::unique_lock lock(userCacheLock_);
  userCacheUnverifiedKeys_.erase(uid);
}

}  // namespace libtarn
