/*
 * Parses the input into one assertion atom and takes that atom through ever slower sources until
 * one answers. The resolving calls differ in how they parse and in two flags, whether the body is
 * wanted and whether a user name is needed, and they all meet in resolveURL. That method holds the
 * lock of the atom's cache key from the first check to the last cache write. Answers from the
 * disk, the loaders and the server are copied into the memory cache, and server answers for plain
 * user names also go to disk.
 */
#include "libob/resolver/resolver.h"

#include "base/format.h"
#include "libob/assertion/atoms.h"
#include "libob/assertion/expression.h"
#include "libob/assertion/parser.h"
#include "libob/errors/identify_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/users/uid.h"
#include "libob/util/text.h"

namespace libob {

// The counters are read one after another, so the comparison is exact only while no lookup is
// running.
bool ResolveCacheStats::Eq(int m, int t, int mt, int et, int h) const {
  return misses == m && timeouts == t && mutableTimeouts == mt && errorTimeouts == et && hits == h;
}

bool ResolveCacheStats::EqWithDiskHits(int m, int t, int mt, int et, int h, int dh) const {
  return Eq(m, t, mt, et, h) && diskGetHits == dh;
}

// The result sets the age limit in memory and decides whether a server answer may go to disk. For
// example, "alice@twitter" gives true and "bob" gives false.
bool isMutable(const AssertionURL& au) { return !(au.IsUID() || au.IsOxbeam()); }

DbKey resolveDbKey(std::string_view key) { return DbKey{ObjTypeResolve, ToLowerASCII(key)}; }

// The default clock function captures this, which stays valid because the class cannot be copied.
ResolverImpl::ResolverImpl(GlobalContext& g) : Contextified(&g), NowFunc([this] { return G().Clock().Now(); }) {}

ResolverImpl::~ResolverImpl() { Shutdown(); }

void ResolverImpl::EnableCaching() {
  auto fresh = std::make_shared<ResultCache>(G().Clock(), kCacheLifetime, kCacheLifetime);
  std::shared_ptr<ResultCache> old;
  {
    std::lock_guard lock(cache_mu_);
    old = std::exchange(cache_, std::move(fresh));
  }
  // Done after cache_mu_ is released, so other lookups need not wait for it. A lookup that already
  // fetched the old cache keeps it alive through its own pointer.
  if (old != nullptr) old->Shutdown();
}

// The pointer stays in place, so the destructor shuts the same cache down again after an explicit
// call. Without EnableCaching there is nothing to do.
void ResolverImpl::Shutdown() {
  if (std::shared_ptr<ResultCache> c = cache()) c->Shutdown();
}

std::shared_ptr<ResolverImpl::ResultCache> ResolverImpl::cache() const {
  std::lock_guard lock(cache_mu_);
  return cache_;
}

ResolveResult ResolverImpl::Resolve(std::string_view input) { return resolve(input, false); }

ResolveResult ResolverImpl::ResolveWithBody(std::string_view input) { return resolve(input, true); }

ResolveResult ResolverImpl::ResolveFullExpression(const base::Context& ctx, std::string_view input) {
  return resolveFullExpression(ctx, input, false, false);
}

ResolveResult ResolverImpl::ResolveFullExpressionNeedUsername(const base::Context& ctx, std::string_view input) {
  return resolveFullExpression(ctx, input, false, true);
}

ResolveResult ResolverImpl::ResolveFullExpressionWithBody(const base::Context& ctx, std::string_view input) {
  return resolveFullExpression(ctx, input, true, false);
}

ResolveResult ResolverImpl::resolve(std::string_view input, bool withBody) {
  // Declared before the TraceExit that holds its address, so it outlives it; the error is filled
  // in just before the return.
  base::Error traced;
  TraceExit trace = G().Trace(base::Format("Resolving username %q", input), &traced);
  ResolveResult res;
  std::shared_ptr<AssertionContext> actx = G().MakeAssertionContext();
  base::Result<AssertionURLPtr> au = ParseAssertionURL(actx.get(), input, false);
  if (!au.ok()) {
    res.err = au.error();
  } else {
    res = resolveURL(base::Context::Background(), **au, input, withBody, false);
  }
  traced = res.err;
  return res;
}

ResolveResult ResolverImpl::resolveFullExpression(const base::Context& ctx, std::string_view input, bool withBody,
                                                  bool needUsername) {
  base::Error traced;
  TraceExit trace = G().CVTrace(ctx, VLog1, base::Format("Resolver#resolveFullExpression(%q)", input), &traced);
  ResolveResult res;
  std::shared_ptr<AssertionContext> actx = G().MakeAssertionContext();
  base::Result<AssertionExpressionPtr> expr = AssertionParseAndOnly(actx.get(), input);
  if (!expr.ok()) {
    res.err = expr.error();
  } else if (AssertionURLPtr best = FindBestIdentifyComponentURL(**expr); best == nullptr) {
    res.err = ResolutionError(std::string(input), "Cannot find a resolvable factor", 0);
  } else {
    // The lookup and the cache key come from the chosen atom, while input is still the whole
    // expression.
    res = resolveURL(ctx, *best, input, withBody, needUsername);
  }
  traced = res.err;
  return res;
}

ResolveResult ResolverImpl::resolveURL(const base::Context& ctx, const AssertionURL& au, std::string_view input,
                                       bool withBody, bool needUsername) {
  const std::string key = au.CacheKey();
  NamedLock* lock = locktab_.AcquireOnName(ctx, G(), key);
  ResolveResult res;
  std::string trace;
  // Each return below goes through this function, since it releases the named lock; a plain return
  // would leave the key locked for later lookups.
  auto done = [&] {
    G().GetLog()->CDebugf(ctx, "| Resolver#resolveURL(%s) -> %s [trace:%s]", key, res.String(), trace);
    lock->Release(ctx);
    return res;
  };

  // The ID is read from the assertion itself, with no check that such a user exists and no name,
  // so this way is closed when a name is needed.
  if (!needUsername) {
    if (oxbeam1::UID uid = au.ToUID(); uid.Exists()) {
      trace += "u";
      res.uid = uid;
      return done();
    }
  }
  // An entry without a name is passed over when the name is needed, although Stats.hits has
  // already counted it.
  if (std::optional<ResolveResult> hit = getFromMemCache(ctx, key, au);
      hit && (!needUsername || !hit->resolvedObUsername.empty())) {
    trace += "m";
    res = std::move(*hit);
    return done();
  }
  if (std::optional<ResolveResult> hit = getFromDiskCache(ctx, key, au); hit && !needUsername) {
    trace += "d";
    // The record holds only the ID, so the flag is worked out again before the memory cache copies
    // it.
    hit->mutable_ = isMutable(au);
    putToMemCache(key, *hit);
    res = std::move(*hit);
    return done();
  }
  auto fromLoader = [&](std::optional<ResolveResult> loaded) {
    if (!loaded) return false;
    trace += "l";
    putToMemCache(key, *loaded);
    res = std::move(*loaded);
    return true;
  };
  // The loaders supply no body, so a caller who wants one goes on to the server.
  if (!withBody) {
    const oxbeam1::UID uid = au.ToUID();
    if (uid.Exists() && fromLoader(getFromUPAKLoader(ctx, uid))) return done();
    const oxbeam1::TeamID id = au.ToTeamID();
    if (id.Exists() && fromLoader(getFromTeamLoader(ctx, id))) return done();
  }
  trace += "s";
  res = resolveURLViaServerLookup(ctx, au, input, withBody);
  // Must come before both writes: the memory cache copies the flag to pick the age limit, and the
  // disk cache refuses mutable results. A failed lookup also passes through here, and both writes
  // drop it.
  res.mutable_ = isMutable(au);
  putToMemCache(key, res);
  if (au.IsOxbeam()) {
    trace += "p";
    putToDiskCache(ctx, key, res);
  }
  return done();
}

std::optional<ResolveResult> ResolverImpl::getFromMemCache(const base::Context& ctx, const std::string& key,
                                                           const AssertionURL& au) {
  bool found = false;
  TraceExit trace = G().CVTraceOK(ctx, VLog1, base::Format("Resolver#getFromMemCache(%q)", key), &found);
  std::shared_ptr<ResultCache> c = cache();
  if (c == nullptr) return std::nullopt;
  std::optional<std::shared_ptr<ResolveResult>> entry = c->Get(key);
  if (!entry || *entry == nullptr) {
    ++Stats.misses;
    return std::nullopt;
  }
  ResolveResult& cached = **entry;
  // Counted neither as a hit nor as a miss.
  if (!cached.HasPrimaryKey()) {
    G().GetLog()->CInfof(ctx, "Resolver#getFromMemCache: nil UID/teamID in cache");
    return std::nullopt;
  }
  const base::Duration age = NowFunc() - cached.cachedAt;
  // The limits themselves still count as valid: an entry exactly 12 hours old is served, and so is
  // a mutable one at exactly 20 minutes. A mutable entry older than 12 hours is counted here, not
  // under mutableTimeouts.
  if (age > kCacheLifetime) {
    ++Stats.timeouts;
    return std::nullopt;
  }
  if (cached.mutable_ && age > kMutableLifetime) {
    ++Stats.mutableTimeouts;
    return std::nullopt;
  }
  ++Stats.hits;
  // addOxbeamNameIfKnown: the entry is changed in place, under the key's lock.
  if (au.IsOxbeam() && cached.resolvedObUsername.empty()) cached.resolvedObUsername = au.GetValue();
  found = true;
  return cached;
}

void ResolverImpl::putToMemCache(const std::string& key, const ResolveResult& res) {
  std::shared_ptr<ResultCache> c = cache();
  // Errors are not kept, so the next lookup of a failed name asks again.
  if (c == nullptr || res.err) return;
  if (!res.HasPrimaryKey()) {
    G().GetLog()->Warning("Mistaken UID put to mem cache");
    return;
  }
  // Only the copy is stamped and loses its body; the caller's result keeps the body that the
  // server sent.
  auto copy = std::make_shared<ResolveResult>(res);
  copy->cachedAt = NowFunc();
  copy->body.reset();
  c->Set(key, std::move(copy));
}

std::optional<ResolveResult> ResolverImpl::getFromDiskCache(const base::Context& ctx, const std::string& key,
                                                            const AssertionURL&) {
  bool found = false;
  TraceExit trace = G().CVTraceOK(ctx, VLog1, base::Format("Resolver#getFromDiskCache(%q)", key), &found);
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return std::nullopt;
  ++Stats.diskGets;
  base::Result<std::optional<jsonw::Wrapper>> record = db->Get(resolveDbKey(key));
  // Starts as a nil ID without an error, so an absent record passes the error check and is counted
  // as a miss further down.
  base::Result<oxbeam1::UID> uid = oxbeam1::UID();
  if (record.ok() && record->has_value()) uid = GetUID(**record);
  base::Error err = !record.ok() ? record.error() : uid.error();
  if (err) {
    G().GetLog()->CWarningf(ctx, "Problem fetching resolve result from local DB: %s", err);
    return std::nullopt;
  }
  if (!record->has_value()) {
    ++Stats.diskGetMisses;
    return std::nullopt;
  }
  if (uid->IsNil()) {
    G().GetLog()->CWarningf(ctx, "nil UID found in disk cache");
    return std::nullopt;
  }
  ++Stats.diskGetHits;
  found = true;
  ResolveResult res;
  res.uid = *uid;
  return res;
}

void ResolverImpl::putToDiskCache(const base::Context& ctx, const std::string& key, const ResolveResult& res) {
  logger::Logger& log = *G().GetLog();
  G().GetVDebugLog().CLogf(ctx, VLog1, "| Resolver#putToDiskCache (attempt) %+v", res.String());
  // Comes before the nil check, so a failed lookup, which may have no ID, is skipped without a
  // warning.
  if (res.mutable_ || res.err) return;
  if (res.uid.IsNil()) {
    log.CWarningf(ctx, "Mistaken UID put to disk cache");
    return;
  }
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return;
  ++Stats.diskPuts;
  // The record is just the ID as a JSON string. A failed write is only logged, as the caller
  // already has the answer.
  if (base::Error err = db->Put(resolveDbKey(key), {}, jsonw::Wrapper::NewString(res.uid.String()))) {
    log.CWarningf(ctx, "Cannot put resolve result to disk: %s", err);
    return;
  }
  log.CDebugf(ctx, "| Resolver#putToDiskCache(%s) -> %v", key, res.String());
}

std::optional<ResolveResult> ResolverImpl::getFromUPAKLoader(const base::Context& ctx, const oxbeam1::UID& uid) {
  // An installed LookupUsername takes precedence, and the context's loader is then not fetched at
  // all.
  std::shared_ptr<UPAKLoader> loader = LookupUsername ? nullptr : G().GetUPAKLoader();
  if (!LookupUsername && loader == nullptr) return std::nullopt;
  base::Result<NormalizedUsername> name = LookupUsername ? LookupUsername(ctx, uid) : loader->LookupUsername(ctx, uid);
  // An unknown user or a failing loader is no error for the caller; the lookup moves on to the
  // next source.
  if (!name.ok()) return std::nullopt;
  ResolveResult res;
  res.uid = uid;
  res.queriedByUID = true;
  res.resolvedObUsername = name->String();
  return res;
}

std::optional<ResolveResult> ResolverImpl::getFromTeamLoader(const base::Context& ctx, const oxbeam1::TeamID& id) {
  if (!MapIDToName) return std::nullopt;
  base::Result<oxbeam1::TeamName> name = MapIDToName(ctx, id);
  // A name without parts is treated like a failed lookup.
  if (!name.ok() || name->Parts.empty()) return std::nullopt;
  ResolveResult res;
  res.teamID = id;
  res.resolvedTeamName = *name;
  return res;
}

}  // namespace libob
