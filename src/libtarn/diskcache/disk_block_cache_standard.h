// DiskBlockCacheStandard: one disk block cache. Encrypted blocks, as the block
// server holds them, live in three LevelDB stores under the cache's folder:
// the blocks, a metadata record per block (folder, size, last use), and a
// folder index. Counts and sizes are kept in memory, rebuilt from the metadata
// store by a start-up task so that opening returns at once. Room is asked of
// the disk limiter before each new block; the working-set cache evicts
// roughly least recently used blocks when it is refused, the synced-folder
// cache never evicts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/rw_mutex.h"
#include "libtarn/blocks/count_meter.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/diskcache/disk_block_cache_config.h"
#include "libtarn/storage/level_db_store.h"

namespace libtarn {

// What GetMetadata answers for a block without a record.
const base::Error& DiskCacheMetadataNotFound();

// The three stores of one cache.
struct diskBlockCacheStores {
  std::unique_ptr<LevelDbStore> blocks;
  std::unique_ptr<LevelDbStore> metadata;
  std::unique_ptr<LevelDbStore> tlfs;
};

// What a cache counts, each on its own one-minute meter.
struct diskBlockCacheMeters {
  std::shared_ptr<CountMeter> hit, miss, put, update, evictCount, evictSize, deleteCount, deleteSize;
};

class DiskBlockCacheStandard final : public DiskBlockCache {
 public:
  // Starts nothing: Start does.
  DiskBlockCacheStandard(std::shared_ptr<const diskBlockCacheConfig> config, diskLimitTrackerType cacheType,
                         diskBlockCacheStores stores);
  // Waits for the start-up task.
  ~DiskBlockCacheStandard() override;
  DiskBlockCacheStandard(const DiskBlockCacheStandard&) = delete;
  DiskBlockCacheStandard& operator=(const DiskBlockCacheStandard&) = delete;

  // Starts the start-up task, before the cache is shared; once only.
  void Start();
  // Until the start-up task has ended, either way. Of a started cache only.
  void WaitUntilStarted();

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
  void syncBlockCountsFromDb();
  base::Error checkCacheLocked(const std::string& op) const;
  base::Result<DiskBlockCacheMetadata> getMetadataLocked(const tarnblock::ID& id);
  base::Error updateMetadataLocked(const base::Context& ctx, const tlf::ID& tlf, const std::string& blockKey,
                                   uint32_t size, bool triggered, bool finished);
  base::Result<DiskCachedBlock> getLocked(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id);
  base::Error putLocked(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                        const base::Bytes& entry);
  base::Error reserveLocked(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id, int64_t bytes);
  void indexLocked(const tlf::ID& tlf, const std::string& blockKey);
  // True when the limiter granted the bytes.
  base::Result<bool> evictUntilBytesAvailable(const base::Context& ctx, int64_t bytes);
  base::Result<DiskCacheRemoval> evictLocked(const base::Context& ctx, int n);
  base::Result<DiskCacheRemoval> deleteLocked(const base::Context& ctx, const std::vector<tarnblock::ID>& ids);
  std::string name() const;

  const std::shared_ptr<const diskBlockCacheConfig> config_;
  const std::shared_ptr<logger::Logger> log_;
  const diskLimitTrackerType cacheType_;
  const std::shared_ptr<base::Clock> clock_;
  const std::shared_ptr<tarncodec::Codec> codec_;
  const std::shared_ptr<DiskLimiter> limiter_;
  diskBlockCacheMeters meters_;

  base::RWMutex lock_;
  std::map<tlf::ID, int> tlfCounts_;
  int numBlocks_ = 0;
  std::map<tlf::ID, uint64_t> tlfSizes_;
  uint64_t currBytes_ = 0;
  diskBlockCacheStores stores_;
  bool shutDown_ = false;

  base::Event started_;
  base::Event startErr_;
  std::thread startUp_;
};

// Opens the cache in `dir` (its version file, then the stores under "v1"),
// then starts counting its blocks in the background.
base::Result<std::shared_ptr<DiskBlockCacheStandard>> newDiskBlockCacheStandard(
    std::shared_ptr<const diskBlockCacheConfig> config, diskLimitTrackerType cacheType, const std::string& dir);
// A started cache over the stores given.
std::shared_ptr<DiskBlockCacheStandard> newDiskBlockCacheStandardFromStorage(
    std::shared_ptr<const diskBlockCacheConfig> config, diskLimitTrackerType cacheType, diskBlockCacheStores stores);

}  // namespace libtarn
