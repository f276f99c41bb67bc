// Identify2Cache: the result of each recent identify, one per user ID, for the
// lifetime given at creation (the user-cache age). A later identify may take
// the remembered result when it is recent enough for that caller and no
// broken track stands in the way. Entries are private copies; any thread may
// call it.
#pragma once

#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/result.h"
#include "libob/globals/components.h"
#include "libob/util/expiring_map.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

// The moment the caller counts an entry's age from; 0 refuses the entry.
using GetCheckTimeFunc = std::function<oxbeam1::Time(const oxbeam1::Identify2Res&)>;
// The age up to which the caller accepts an entry.
using GetCacheDurationFunc = std::function<base::Duration(const oxbeam1::Identify2Res&)>;

class Identify2Cache : public MemCache {
 public:
  Identify2Cache(base::Clock& clock, base::Duration lifetime);

  void Delete(const oxbeam1::UID& uid);
  void DidFullUserLoad(const oxbeam1::UID&) {}
  // None without an entry. With a check-time function, an entry that is too
  // old for the caller gives IdentifyTimeoutError, and one with track breaks
  // gives TrackBrokenError unless `breaksOK`; such entries stay cached.
  base::Result<std::optional<oxbeam1::Identify2Res>> Get(const oxbeam1::UID& uid, const GetCheckTimeFunc& checkTime,
                                                         const GetCacheDurationFunc& cacheDuration, bool breaksOK);
  // Stores a copy stamped with the time of storing.
  void Insert(const oxbeam1::Identify2Res& res);
  void Shutdown() override;
  bool UseDiskCache() const { return true; }

 private:
  base::Clock& clock_;
  ExpiringMap<oxbeam1::Identify2Res> cache_;
};

// The context's identify cache: this one, over the context's clock.
std::shared_ptr<MemCache> NewIdentify2Cache(GlobalContext& g, base::Duration lifetime);

}  // namespace libob
