// TrackCache: identify outcomes for an hour under random track tokens, so a
// later request can name an outcome instead of identifying again. UserCardCache:
// users' profile cards for a few minutes, in two variants per user chosen by a
// flag. Neither bounds its entries; the age of an entry counts from its first
// store, and an entry neither stored nor read for the same time is swept out.
// Any thread may call them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "libob/globals/components.h"
#include "libob/util/expiring_map.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

class IdentifyOutcome;

class TrackCache : public MemCache {
 public:
  static constexpr base::Duration kLifetime = base::kHour;

  explicit TrackCache(base::Clock& clock);

  // The outcome under a fresh token of 32 lower-case hex digits.
  base::Result<std::string> Insert(std::shared_ptr<IdentifyOutcome> outcome);
  // IdentifyTimeoutError for an unknown or lapsed token.
  base::Result<std::shared_ptr<IdentifyOutcome>> Get(const std::string& token);
  // NotFoundError for an unknown or lapsed token.
  base::Error Delete(const std::string& token);
  void Shutdown() override;

 private:
  ExpiringMap<std::shared_ptr<IdentifyOutcome>> cache_;
};

class UserCardCache : public MemCache {
 public:
  UserCardCache(base::Clock& clock, base::Duration max_age);

  // A copy of the card; none on a miss.
  base::Result<std::optional<oxbeam1::UserCard>> Get(const oxbeam1::UID& uid, bool flag);
  base::Error Set(const oxbeam1::UserCard& card, bool flag);
  // Removes only the card stored with the flag set; NotFoundError without one.
  base::Error Delete(const oxbeam1::UID& uid);
  void Shutdown() override;

 private:
  ExpiringMap<oxbeam1::UserCard> cache_;
};

// "<uid>:1" or "<uid>:0".
std::string UserCardKey(const oxbeam1::UID& uid, bool flag);

// The context's track and user-card caches: these ones, over its clock.
std::shared_ptr<MemCache> NewTrackCache(GlobalContext& g);
std::shared_ptr<MemCache> NewUserCardCache(GlobalContext& g, base::Duration max_age);

}  // namespace libob
