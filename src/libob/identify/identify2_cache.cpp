/*
 * Keeps identify results in an expiring map keyed by the user ID's text. Insert stamps a deep copy
 * with the current time, and Get applies the caller's own tests to what the map still holds,
 * without removing what it refuses.
 */
#include "libob/identify/identify2_cache.h"

#include "libob/errors/identify_errors.h"
#include "libob/globals/global_context.h"

namespace libob {

// The clock is kept by reference and must outlive the cache.
Identify2Cache::Identify2Cache(base::Clock& clock, base::Duration lifetime)
    : clock_(clock), cache_(clock, lifetime, lifetime) {}

void Identify2Cache::Delete(const oxbeam1::UID& uid) { (void)cache_.Delete(uid.String()); }

base::Result<std::optional<oxbeam1::Identify2Res>> Identify2Cache::Get(const oxbeam1::UID& uid,
                                                                       const GetCheckTimeFunc& checkTime,
                                                                       const GetCacheDurationFunc& cacheDuration,
                                                                       bool breaksOK) {
  std::optional<oxbeam1::Identify2Res> entry = cache_.Get(uid.String());
  if (!entry || !checkTime) return entry;
  const oxbeam1::Time t = checkTime(*entry);
  // This comes before the test for breaks, so an entry that fails both gives the timeout error.
  if (t == 0) return IdentifyTimeoutError();
  if (entry->TrackBreaks.has_value() && !breaksOK) return TrackBrokenError();
  // The limit is inclusive: an age of exactly two minutes passes a two-minute limit. A caller that
  // gives a check time must also give a duration, as calling an empty std::function throws.
  if (clock_.Now() - base::Time::FromUnixMilli(t) <= cacheDuration(*entry)) return entry;
  return IdentifyTimeoutError();
}

void Identify2Cache::Insert(const oxbeam1::Identify2Res& res) {
  oxbeam1::Identify2Res copy = oxbeam1::DeepCopy(res);
  copy.Upk.Uvv.CachedAt = clock_.Now().UnixMilli();
  // The key is taken before the move; built inside the call, it might read a record already moved
  // from.
  const std::string key = copy.Upk.Uid.String();
  cache_.Set(key, std::move(copy));
}

void Identify2Cache::Shutdown() { cache_.Shutdown(); }

std::shared_ptr<MemCache> NewIdentify2Cache(GlobalContext& g, base::Duration lifetime) {
  return std::make_shared<Identify2Cache>(g.Clock(), lifetime);
}

}  // namespace libob
