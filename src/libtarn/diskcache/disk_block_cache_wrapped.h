// diskBlockCacheWrapped: the disk block cache the registry hands out. It
// keeps a working-set cache for folders that are not synced and, from the
// first folder marked as synced, a synced-folder cache. Calls that name a
// folder pick the cache by its sync state; reads fall back to the other cache
// and puts delete from it in the background, so blocks migrate lazily when a
// folder's state changes.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "base/executor.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/diskcache/disk_block_cache_config.h"
#include "libtarn/journal/disk_limiter.h"

namespace libtarn {

inline constexpr char kWorkingSetCacheFolder[] = "tarn_block_cache";
inline constexpr char kSyncCacheFolder[] = "tarn_sync_cache";

// Opens a standard cache; a seam for tests.
using diskBlockCacheOpener = std::function<base::Result<std::shared_ptr<DiskBlockCache>>(
    std::shared_ptr<const diskBlockCacheConfig> config, diskLimitTrackerType cacheType, const std::string& dir)>;

class diskBlockCacheWrapped final : public DiskBlockCache {
 public:
  // For tests: waits until the open caches have counted their blocks.
  void WaitUntilStarted() const;
  // For tests: waits until the background deletes of earlier puts are done.
  bool WaitForBackgroundDeletes(base::Duration timeout) const { return background_.WaitIdle(timeout); }

  // Opens the synced-folder cache unless it is open; a failure leaves it
  // closed, so a later call tries again.
  base::Error enableSyncCache();

  base::Result<DiskCacheRemoval> Delete(const base::Context& ctx, const std::vector<tarnblock::ID>& ids) override;
  base::Result<DiskCachedBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override;
  base::Result<DiskBlockCacheMetadata> GetMetadata(const base::Context& ctx, const tarnblock::ID& id) override;
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  void Shutdown(const base::Context& ctx) override;
  int64_t Size() override;
  std::map<std::string, DiskBlockCacheStatus> Status(const base::Context& ctx) override;
  base::Error UpdateMetadata(const base::Context& ctx, const tarnblock::ID& id, bool triggeredPrefetch,
                             bool finishedPrefetch) override;

 private:
  friend base::Result<std::shared_ptr<diskBlockCacheWrapped>> newDiskBlockCacheWrapped(
      std::shared_ptr<const diskBlockCacheConfig>, const std::string&, diskBlockCacheOpener);
  diskBlockCacheWrapped(std::shared_ptr<const diskBlockCacheConfig> config, std::string storageRoot,
                        diskBlockCacheOpener open, std::shared_ptr<DiskBlockCache> workingSet);

  struct caches {
    std::shared_ptr<DiskBlockCache> workingSet;
    std::shared_ptr<DiskBlockCache> sync;
  };
  caches current() const;
  void deleteInBackground(const base::Context& ctx, std::shared_ptr<DiskBlockCache> cache, const tarnblock::ID& id);

  const std::shared_ptr<const diskBlockCacheConfig> config_;
  const std::string storageRoot_;
  const diskBlockCacheOpener open_;
  mutable std::shared_mutex mtx_;
  std::shared_ptr<DiskBlockCache> workingSetCache_;
  std::shared_ptr<DiskBlockCache> syncCache_;
  // Runs the background deletes of Put; declared last, so that it stops and
  // waits for them before the rest goes.
  base::Executor background_;
};

// Opens the working-set cache under `storageRoot`; the synced-folder cache
// opens on demand. `open` defaults to the standard cache.
base::Result<std::shared_ptr<diskBlockCacheWrapped>> newDiskBlockCacheWrapped(
    std::shared_ptr<const diskBlockCacheConfig> config, const std::string& storageRoot,
    diskBlockCacheOpener open = {});

}  // namespace libtarn
