/*
 * Gives callbacks a fully loaded user, either loaded afresh or taken from the one self user kept
 * in me_. In the cached version all entry points lead to WithUserRequest, which checks an old
 * entry against the merkle leaf, loads on a miss, and stores the result if it is the logged-in
 * user. Login, logout, change notices and Update replace or drop the entry under the same mutex,
 * so they wait for a running callback to finish.
 */
#include "libob/loaduser/full_self_cacher.h"

#include "libob/util/log_tags.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

namespace {

constexpr base::Duration kCacheTimeout = 10 * base::kMinute;

LoadUserRequest SelfRequest(const base::Context& ctx) {
  LoadUserRequest arg;
  arg.self = true;
  arg.public_key_optional = true;
  arg.ctx = ctx;
  return arg;
}

// Copies just the LoadUserArg part; what LoadUserRequest adds keeps its defaults.
LoadUserRequest FromArg(const LoadUserArg& arg) {
  LoadUserRequest req;
  static_cast<LoadUserArg&>(req) = arg;
  return req;
}

// The callback does not run when the load fails. Its reference is backed by this function's local,
// so it should not be kept after the callback returns.
base::Error RunLoaded(GlobalContext& g, LoadUserRequest arg, const UserFn& fn) {
  auto [user, err] = LoadUser(g, std::move(arg));
  if (err) return err;
  return fn(*user);
}

}  // namespace

base::Error UncachedFullSelf::WithSelf(const base::Context& ctx, const UserFn& fn) {
  return RunLoaded(G(), SelfRequest(ctx), fn);
}

base::Error UncachedFullSelf::WithUser(const LoadUserArg& arg, const UserFn& fn) {
  return RunLoaded(G(), FromArg(arg), fn);
}

base::Error CachedFullSelf::WithSelf(const base::Context& ctx, const UserFn& fn) {
  return WithUserRequest(SelfRequest(ctx), fn);
}

base::Error CachedFullSelf::WithUser(const LoadUserArg& arg, const UserFn& fn) {
  return WithUserRequest(FromArg(arg), fn);
}

// Needs me_ to be set, and compares with the cached user, not with the account now logged in. The
// name is normalized first, so "ALICE" finds a cached "alice".
bool CachedFullSelf::isSelfLoad(const LoadUserRequest& arg) const {
  if (arg.self) return true;
  if (!arg.Name.empty() && NewNormalizedUsername(arg.Name) == me_->GetNormalizedName()) return true;
  return arg.uid.Exists() && arg.uid.Equal(me_->GetUID());
}

// Call with mu_ held and me_ set. Drops me_ unless it is younger than ten minutes or matches the
// current merkle leaf. A failed check is no error for the caller: it is traced, the entry goes,
// and the ordinary load follows.
void CachedFullSelf::maybeClearCache(const base::Context& ctx, LoadUserRequest& arg) {
  base::Error err;
  TraceExit trace = G().CTrace(ctx, "CachedFullSelf#maybeClearCache", &err);
  auto log = G().GetLog();
  const base::Duration age = G().Clock().Now().Sub(cachedAt_);
  // At exactly ten minutes the entry is already checked. Passing the check does not move
  // cachedAt_, so later self calls check again until cacheMe runs.
  if (age < kCacheTimeout) {
    log->CDebugf(ctx, "| was fresh, last loaded %s ago", age);
    return;
  }
  base::Result<std::pair<std::shared_ptr<UserSigHints>, std::optional<MerkleUserLeaf>>> found =
      lookupSigHintsAndMerkleLeaf(ctx, G(), arg.uid);
  // Folds a failed lookup and an unreadable ID version into one result, so that both drop the
  // entry in the branch below.
  base::Result<int64_t> id_version = found.ok() ? me_->GetIDVersion() : base::Result<int64_t>(found.error());
  if (!id_version.ok()) {
    err = id_version.error();
    me_.reset();
    return;
  }
  // Kept in the request so that a load after a stale verdict carries the hints and leaf just
  // fetched.
  arg.SigHints = found->first;
  arg.MerkleLeaf = found->second;
  const std::optional<MerkleUserLeaf>& leaf = found->second;
  // Both numbers must match: an entry at seqno 3 and ID version 4 is dropped for a leaf at 3 and 5
  // just as for one at 4 and 4. A leaf without a public triple also counts as stale.
  if (!leaf || !leaf->Public() || me_->GetSigChainLastKnownSeqno() != leaf->Public()->Seqno ||
      *id_version != leaf->idVersion) {
    log->CDebugf(ctx, "| CachedFullSelf was out of date");
    me_.reset();
    return;
  }
  log->CDebugf(ctx, "| CachedFullSelf still fresh at seqno=%d, idVersion=%d", leaf->Public()->Seqno, leaf->idVersion);
}

// Call with mu_ held. User and time are set together, because the age test in maybeClearCache
// relies on cachedAt_ belonging to me_.
void CachedFullSelf::cacheMe(std::shared_ptr<UserStandard> user) {
  me_ = std::move(user);
  cachedAt_ = G().Clock().Now();
}

base::Error CachedFullSelf::WithUserRequest(LoadUserRequest arg, const UserFn& fn) {
  const base::Context ctx = WithLogTag(arg.ctx, "SELF");
  arg.ctx = ctx;
  auto log = G().GetLog();
  log->CDebugf(ctx, "+ CachedFullSelf#WithUser(%s)", arg.String());
  std::lock_guard lock(mu_);
  // Declared after the lock, so the closing log line is written before the mutex is released.
  TraceExit exit([&] { log->CDebugf(ctx, "- CachedFullSelf#WithUser"); });

  if (me_ != nullptr && isSelfLoad(arg)) maybeClearCache(ctx, arg);
  std::shared_ptr<UserStandard> user;
  // Tested a second time because maybeClearCache may just have dropped me_.
  if (me_ != nullptr && isSelfLoad(arg)) {
    log->CDebugf(ctx, "| CachedFullSelf#WithUser: cache hit");
    user = me_;
  } else {
    if (TestDeadlocker) TestDeadlocker();
    // Read before arg is moved into LoadUser.
    const bool self = arg.self;
    auto [loaded, err] = LoadUser(G(), std::move(arg));
    if (err) return err;
    user = std::move(loaded);
    // A request by name or UID may still turn out to be the logged-in user, which is known only
    // after the load. Another user is passed to the callback and leaves me_ as it was.
    if (!self && !user->GetUID().Equal(G().GetMyUID())) {
      log->CDebugf(ctx, "| CachedFullSelf#WithUser: other user");
    } else {
      log->CDebugf(ctx, "| CachedFullSelf#WithUser: cache populate");
      cacheMe(user);
      // A failed hand-off only leaves the loader to load the user itself.
      if (std::shared_ptr<UPAKLoader> upak = G().GetUPAKLoader()) (void)upak->PutUserToCache(ctx, *user);
    }
  }
  return fn(*user);
}

// Another user's copy is ignored without an error. With nothing cached the copy is taken as it is;
// otherwise it must be strictly newer, so an equally recent one changes nothing.
base::Error CachedFullSelf::Update(const base::Context& ctx, const std::shared_ptr<UserStandard>& user) {
  if (!user->GetUID().Equal(G().GetMyUID())) return {};
  base::Error err;
  TraceExit trace = G().CTrace(ctx, "CachedFullSelf#Update", &err);
  std::lock_guard lock(mu_);
  auto log = G().GetLog();
  if (me_ == nullptr) {
    log->CDebugf(ctx, "Updating user, since our copy was null");
  } else {
    base::Result<bool> newer = user->IsNewerThan(*me_);
    if (!newer.ok()) return err = newer.error();
    if (!*newer) {
      log->CDebugf(ctx, "CachedFullSelf#Update called with older user");
      return err;
    }
    log->CDebugf(ctx, "Updating user, since we got a newer copy");
  }
  cacheMe(user);
  return err;
}

base::Error CachedFullSelf::HandleUserChanged(const oxbeam1::UID& uid) {
  std::lock_guard lock(mu_);
  if (me_ != nullptr && me_->GetUID().Equal(uid)) {
    G().GetLog()->Debug("| CachedFullSelf#HandleUserChanged: Invalidating me for UID=%s", uid);
    me_.reset();
  } else {
    G().GetLog()->Debug("| CachedFullSelf#HandleUserChanged: Ignoring cache bust for UID=%s", uid);
  }
  return {};
}

base::Error CachedFullSelf::OnLogout() {
  std::lock_guard lock(mu_);
  me_.reset();
  return {};
}

// A login to the same account keeps the entry; one to a different account drops it.
base::Error CachedFullSelf::OnLogin() {
  const oxbeam1::UID now = G().GetMyUID();
  std::lock_guard lock(mu_);
  if (me_ != nullptr && !me_->GetUID().Equal(now)) me_.reset();
  return {};
}

std::shared_ptr<FullSelfer> NewFullSelfer(GlobalContext& g, bool cached) {
  if (cached) return std::make_shared<CachedFullSelf>(&g);
  return std::make_shared<UncachedFullSelf>(&g);
}

}  // namespace libob
