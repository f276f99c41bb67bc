// EventuallyConsistentQuotaUsage: the cached quota usage and limit of the
// logged-in user or of a team. Callers give two tolerances: past the first a
// refresh starts in the background, past the second (or with nothing cached)
// the caller waits for it. At most one fetch runs at a time and it fills the
// cache even when every caller has stopped waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"
#include "libtarn/md/fetch_decider.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

class BlockServer;

// The context key of a quota fetch's request ID, tagged "ECQU".
inline constexpr base::ContextKey<std::string> ECQUCtxTagKey{"ECQU"};

struct cachedQuotaUsage {
  base::Time timestamp;  // zero before the first successful fetch
  int64_t usageBytes = 0;
  int64_t limitBytes = 0;
};

class EventuallyConsistentQuotaUsage {
 public:
  // The block server the registry holds at the time of each fetch.
  using BlockServerSource = std::function<std::shared_ptr<BlockServer>()>;

  // `tid` empty caches the logged-in user's quota; `log` is the module
  // "ECQU-" followed by the maker's suffix.
  EventuallyConsistentQuotaUsage(std::shared_ptr<const clockGetter> clocks,
                                 std::shared_ptr<logger::Logger> log, BlockServerSource blockServer,
                                 std::optional<oxbeam1::TeamID> tid = std::nullopt);

  // The cached values, after a fetch when the tolerances ask for one. A fetch
  // the caller waited for that failed gives usage and limit -1 with its error.
  base::Result<cachedQuotaUsage> Get(const base::Context& ctx, base::Duration bgTolerance,
                                     base::Duration blockTolerance);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  fetchDecider fetcher_;
};

std::shared_ptr<EventuallyConsistentQuotaUsage> NewEventuallyConsistentQuotaUsage(
    std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log,
    EventuallyConsistentQuotaUsage::BlockServerSource blockServer);

std::shared_ptr<EventuallyConsistentQuotaUsage> NewEventuallyConsistentTeamQuotaUsage(
    std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log,
    EventuallyConsistentQuotaUsage::BlockServerSource blockServer, const oxbeam1::TeamID& tid);

}  // namespace libtarn
