// The registry as work that can outlive it (a quota fetch in the background)
// reaches it: through a link the registry cuts when it goes.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace libtarn {

class Config;

// Tells such work whether the registry is still there; the registry stays
// while `Use` runs.
class registryLink {
 public:
  explicit registryLink(const Config* config) : config_(config) {}
  // Runs `f` on the registry, or gives `gone` when it has been cut.
  template <typename F, typename R>
  R Use(F f, R gone) const {
    std::shared_lock lock(mu_);
    return config_ ? f(*config_) : gone;
  }
  // Waits for every `Use` under way; later ones find the registry gone.
  void Cut() {
    std::unique_lock lock(mu_);
    config_ = nullptr;
  }

 private:
  mutable std::shared_mutex mu_;
  const Config* config_;
};

// A registry that cuts its link when it goes.
class registryLinkOwner {
 public:
  virtual ~registryLinkOwner() = default;
  virtual std::shared_ptr<registryLink> Link() const = 0;
};

// The registry's own link; a registry of another kind (a test's) gets a new
// link that is never cut.
std::shared_ptr<registryLink> linkOf(const Config& config);

}  // namespace libtarn
