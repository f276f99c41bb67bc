/*
 * Answers from one shared session under a mutex, fetches on a miss with the mutex released, and
 * keeps the fetched session only if no Forget ran meanwhile.
 */
#include "libtarn/folder/session_cache.h"

#include <utility>

#include "libtarn/vevuv/vevuv.h"

namespace libtarn {

base::Result<std::shared_ptr<const SessionInfo>> sessionCache::Get(const base::Context& ctx,
                                                                   CurrentSessionGetter& getter) {
  uint64_t forgets;
  {
    std::lock_guard lock(mu_);
    if (session_ != nullptr) return session_;
    forgets = forgets_;
  }
  // Not under the lock: the service may be slow to answer.
  TARN_ASSIGN_OR_RETURN(SessionInfo fetched, getter.GetCurrentSession(ctx));
  auto session = std::make_shared<const SessionInfo>(std::move(fetched));
  std::lock_guard lock(mu_);
  // With forgets at 3, a Forget during the fetch makes forgets_ 4 and nothing is kept; of two
  // simultaneous misses, the first to arrive is kept.
  if (forgets == forgets_ && session_ == nullptr) session_ = session;
  return session;
}

void sessionCache::Forget() {
  std::lock_guard lock(mu_);
  session_ = nullptr;
  ++forgets_;
}

}  // namespace libtarn
