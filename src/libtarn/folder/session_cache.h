// The session a folder's reads check their reader against. Asking the local
// service on every read costs more than much of the read itself, and the
// session changes only at a login or a logout: the cache holds until the
// session-change path calls Forget.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/session_info.h"

namespace libtarn {

class CurrentSessionGetter;

class sessionCache {
 public:
  // The cached session, else the getter's answer (kept when it is a session).
  base::Result<std::shared_ptr<const SessionInfo>> Get(const base::Context& ctx, CurrentSessionGetter& getter);
  void Forget();

 private:
  std::mutex mu_;
  std::shared_ptr<const SessionInfo> session_;
  // A fetch that began before a Forget may carry the old session: it is
  // answered but not kept.
  uint64_t forgets_ = 0;
};

}  // namespace libtarn
