#include "libtarn/journal/limiter/registry_quota_usage.h"

#include "libtarn/config/config.h"
#include "libtarn/config/registry_link.h"
#include "libtarn/journal/limiter/quota_usage.h"

namespace libtarn {
namespace {

// The registry's clock as a quota cache reads it, or the one it had when the
// cache was made once the registry is gone.
class registryClocks : public clockGetter {
 public:
  registryClocks(std::shared_ptr<registryLink> link, std::shared_ptr<base::Clock> last)
      : link_(std::move(link)), last_(std::move(last)) {}
  std::shared_ptr<base::Clock> Clock() const override {
    return link_->Use([](const Config& config) { return config.Clock(); }, last_);
  }

 private:
  std::shared_ptr<registryLink> link_;
  std::shared_ptr<base::Clock> last_;
};

}  // namespace

std::shared_ptr<clockGetter> newRegistryClocks(const Config& config) {
  return std::make_shared<registryClocks>(linkOf(config), config.Clock());
}

std::shared_ptr<EventuallyConsistentQuotaUsage> newRegistryQuotaUsage(const Config& config, const std::string& name,
                                                                     const std::optional<oxbeam1::TeamID>& tid) {
  // A fetch in the background can outlast the registry.
  std::shared_ptr<registryLink> link = linkOf(config);
  auto clocks = std::make_shared<registryClocks>(link, config.Clock());
  auto log = config.MakeLogger("ECQU-" + name);
  auto bserv = [link] {
    return link->Use([](const Config& c) { return c.BlockServer(); }, std::shared_ptr<BlockServer>());
  };
  if (tid) return NewEventuallyConsistentTeamQuotaUsage(clocks, log, bserv, *tid);
  return NewEventuallyConsistentQuotaUsage(clocks, log, bserv);
}

}  // namespace libtarn
