/*
 * Reports which required parts a registry lacks and wraps the getters of the optional ones. The
 * required parts are compared with null in one table, and the names of the null ones are returned.
 * The optional getters share one template that turns a null part into an error holding a name and
 * a reason. Nothing is cached, so an answer holds for the moment of the call.
 */
#include "libtarn/config/registry_parts.h"

#include "base/format.h"
#include "libtarn/config/config.h"

namespace libtarn {
namespace {

template <typename T>
base::Result<std::shared_ptr<T>> present(std::shared_ptr<T> part, const char* name, const char* why) {
  // Null is the only sign of absence looked at; `why` is the caller's fixed text and is not worked
  // out from the config.
  if (!part) return MissingPartError(name, why);
  return part;
}

}  // namespace

std::vector<std::string> UnsetRequiredParts(const Config& c) {
  // A required part that is not listed here is never reported, so a new one needs its own row.
  const std::pair<const char*, bool> parts[] = {
      {"TARNOps", c.TARNOps() != nullptr},
      {"VEVUV", c.VEVUV() != nullptr},
      {"KeyManager", c.KeyManager() != nullptr},
      {"Reporter", c.Reporter() != nullptr},
      {"KeyCache", c.KeyCache() != nullptr},
      {"KeyBundleCache", c.KeyBundleCache() != nullptr},
      {"BlockCache", c.BlockCache() != nullptr},
      {"Codec", c.Codec() != nullptr},
      {"MDOps", c.MDOps() != nullptr},
      {"KeyOps", c.KeyOps() != nullptr},
      {"Crypto", c.Crypto() != nullptr},
      {"MDCache", c.MDCache() != nullptr},
      {"BlockOps", c.BlockOps() != nullptr},
      {"MDServer", c.MDServer() != nullptr},
      {"BlockServer", c.BlockServer() != nullptr},
      {"KeyServer", c.KeyServer() != nullptr},
      {"OxbeamService", c.OxbeamService() != nullptr},
      {"BlockSplitter", c.BlockSplitter() != nullptr},
      {"BlockChangesReader", c.BlockChangesReader() != nullptr},
      {"Notifier", c.Notifier() != nullptr},
      {"Clock", c.Clock() != nullptr},
      {"ConflictRenamer", c.ConflictRenamer() != nullptr},
      {"RekeyQueue", c.RekeyQueue() != nullptr},
  };
  std::vector<std::string> unset;
  // Names come out in table order: with Clock and KeyCache both null the result is KeyCache,
  // Clock. With all set it is empty.
  for (const auto& [name, set] : parts) {
    if (!set) unset.emplace_back(name);
  }
  return unset;
}

// A missing limiter reads "no disk limiter in this registry: it was never enabled".
std::string MissingPartError::Message() const { return base::Format("no %s in this registry: %s", part, why); }

base::Result<std::shared_ptr<DirtyBlockCache>> CheckedDirtyBlockCache(const Config& config) {
  return present(config.DirtyBlockCache(), "dirty block cache", "minimal mode keeps no unsynced writes");
}

base::Result<std::shared_ptr<DiskBlockCache>> CheckedDiskBlockCache(const Config& config) {
  return present(config.DiskBlockCache(), "disk block cache", "the disk cache is off");
}

base::Result<std::shared_ptr<DiskLimiter>> CheckedDiskLimiter(const Config& config) {
  return present(config.DiskLimiter(), "disk limiter", "it was never enabled");
}

base::Result<std::shared_ptr<metricsutil::Registry>> CheckedMetricsRegistry(const Config& config) {
  return present(config.MetricsRegistry(), "metrics registry", "minimal mode keeps no metrics");
}

}  // namespace libtarn
