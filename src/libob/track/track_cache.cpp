/*
 * Both caches wrap an ExpiringMap and translate its misses: a track lookup turns one into a
 * timeout error, a card lookup into an empty optional, and a delete into NotFoundError. The clock
 * comes from the caller, so tests can move time by hand.
 */
#include "libob/track/track_cache.h"

#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/globals/global_context.h"
#include "libob/util/random.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {

// One duration serves as both the age limit and the idle limit.
TrackCache::TrackCache(base::Clock& clock) : cache_(clock, kLifetime, kLifetime, AgeFrom::kFirstStore) {}

base::Result<std::string> TrackCache::Insert(std::shared_ptr<IdentifyOutcome> outcome) {
  // If no random bytes can be had, the error returns before anything is stored.
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, RandBytes(16));
  std::string token = oxbeam1::HexEncode(bytes);
  cache_.Set(token, std::move(outcome));
  return token;
}

base::Result<std::shared_ptr<IdentifyOutcome>> TrackCache::Get(const std::string& token) {
  std::optional<std::shared_ptr<IdentifyOutcome>> outcome = cache_.Get(token);
  // An unknown token and a lapsed one look the same here.
  if (!outcome) return IdentifyTimeoutError();
  return *outcome;
}

base::Error TrackCache::Delete(const std::string& token) {
  if (!cache_.Delete(token)) return NotFoundError();
  return {};
}

void TrackCache::Shutdown() { cache_.Shutdown(); }

std::string UserCardKey(const oxbeam1::UID& uid, bool flag) { return uid.String() + (flag ? ":1" : ":0"); }

UserCardCache::UserCardCache(base::Clock& clock, base::Duration max_age)
    : cache_(clock, max_age, max_age, AgeFrom::kFirstStore) {}

base::Result<std::optional<oxbeam1::UserCard>> UserCardCache::Get(const oxbeam1::UID& uid, bool flag) {
  // A miss is a successful result holding no card, so callers must check both levels.
  return cache_.Get(UserCardKey(uid, flag));
}

base::Error UserCardCache::Set(const oxbeam1::UserCard& card, bool flag) {
  // The deep copy keeps later changes to the caller's card out of the cache.
  cache_.Set(UserCardKey(card.Uid, flag), oxbeam1::DeepCopy(card));
  return {};
}

base::Error UserCardCache::Delete(const oxbeam1::UID& uid) {
  // Tries the flagged key only; an unflagged card stays until it lapses.
  if (!cache_.Delete(UserCardKey(uid, true))) return NotFoundError();
  return {};
}

void UserCardCache::Shutdown() { cache_.Shutdown(); }

std::shared_ptr<MemCache> NewTrackCache(GlobalContext& g) { return std::make_shared<TrackCache>(g.Clock()); }

std::shared_ptr<MemCache> NewUserCardCache(GlobalContext& g, base::Duration max_age) {
  return std::make_shared<UserCardCache>(g.Clock(), max_age);
}

}  // namespace libob
