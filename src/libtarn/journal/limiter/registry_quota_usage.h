// Quota caches and clocks over the registry, for caches that can outlive it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

class Config;
class EventuallyConsistentQuotaUsage;
class clockGetter;

// The registry's clock for a cache that can outlive the registry: once the
// registry is gone it gives the clock the registry had when this was made.
std::shared_ptr<clockGetter> newRegistryClocks(const Config& config);

// The quota cache of the current user (no team) or of a team, on the
// registry's clock and block server; its logger is "ECQU-" + `name`.
std::shared_ptr<EventuallyConsistentQuotaUsage> newRegistryQuotaUsage(const Config& config, const std::string& name,
                                                                     const std::optional<oxbeam1::TeamID>& tid);

}  // namespace libtarn
