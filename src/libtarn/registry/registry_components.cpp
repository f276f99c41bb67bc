/*
 * Builds the rekey queue, the dirty block cache and the disk block cache around parts borrowed
 * from the registry. The queue looks up the facade per request, while the dirty cache shares one
 * allocation with its clock. The disk cache works from parts taken at its creation, but asks the
 * registry live for loggers and for which folders are synced. The queue and the disk cache hold
 * the registry by reference, so it must outlive their use of it.
 */
#include "libtarn/registry/registry_components.h"

#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/config/config.h"
#include "libtarn/diskcache/disk_block_cache_config.h"
#include "libtarn/diskcache/disk_block_cache_wrapped.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/rekey/rekey_queue_standard.h"

namespace libtarn {
namespace {

// The dirty block cache borrows its clock; the pair keeps the clock alive
// as long as the cache.
struct DirtyCacheWithClock {
  DirtyCacheWithClock(std::shared_ptr<base::Clock> c, std::shared_ptr<logger::Logger> log, int64_t min, int64_t max,
                      int64_t start)
      : clock(std::move(c)), cache(*clock, std::move(log), min, max, start) {}
  // Must stay declared before the cache: members are built in this order and destroyed in reverse,
  // so the clock exists whenever the cache does.
  std::shared_ptr<base::Clock> clock;
  DirtyBlockCacheStandard cache;
};

// The registry as a disk block cache sees it. The clock, codec and disk
// limiter are taken now: the registry opens the synced-folder cache while it
// holds its own lock, which its getters would wait for.
class registryDiskBlockCacheConfig final : public diskBlockCacheConfig {
 public:
  // Calls the registry's getters, so it must run without the registry's lock held. A limiter set
  // later is not picked up.
  explicit registryDiskBlockCacheConfig(Config& config)
      : config_(config), clock_(config.Clock()), codec_(config.Codec()), limiter_(config.DiskLimiter()) {}

  std::shared_ptr<base::Clock> Clock() const override { return clock_; }
  std::shared_ptr<tarncodec::Codec> Codec() const override { return codec_; }
  std::shared_ptr<::libtarn::DiskLimiter> DiskLimiter() const override { return limiter_; }
  // Takes the registry's lock on each call, so it must not be reached while the synced-folder
  // cache is being enabled under that lock.
  bool IsSyncedTlf(const tlf::ID& tlf) const override { return config_.IsSyncedTlf(tlf); }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override {
    return config_.MakeLogger(module);
  }

 private:
  Config& config_;
  const std::shared_ptr<base::Clock> clock_;
  const std::shared_ptr<tarncodec::Codec> codec_;
  const std::shared_ptr<::libtarn::DiskLimiter> limiter_;
};

}  // namespace

std::shared_ptr<RekeyQueue> newRegistryRekeyQueue(Config& config) {
  return NewRekeyQueueStandard(config, [&config](const base::Context& ctx, const tlf::ID& id) {
    // With no facade set, the request is dropped.
    if (std::shared_ptr<TARNOps> ops = config.TARNOps()) ops->RequestRekey(ctx, id);
  });
}

std::shared_ptr<DirtyBlockCache> newRegistryDirtyBlockCache(std::shared_ptr<base::Clock> clock,
                                                            std::shared_ptr<logger::Logger> log, int64_t minSyncBufCap,
                                                            int64_t maxSyncBufCap, int64_t startSyncBufCap) {
  auto both = std::make_shared<DirtyCacheWithClock>(std::move(clock), std::move(log), minSyncBufCap, maxSyncBufCap,
                                                    startSyncBufCap);
  both->cache.Start();
  // Points at the cache but shares ownership of the pair, so the last release frees both.
  return std::shared_ptr<DirtyBlockCache>(both, &both->cache);
}

base::Result<std::shared_ptr<DiskBlockCache>> newRegistryDiskBlockCache(Config& config,
                                                                        const std::string& storageRoot) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<diskBlockCacheWrapped> cache,
                        newDiskBlockCacheWrapped(std::make_shared<registryDiskBlockCacheConfig>(config), storageRoot));
  return std::shared_ptr<DiskBlockCache>(std::move(cache));
}

}  // namespace libtarn
