/*
 * Fills a table of functions that build the standard components and hand them back, mostly as
 * shared pointers to their interfaces. The lambdas capture nothing: whatever a component needs
 * arrives as an argument when the registry calls its maker. Most only forward to a constructor,
 * but the dirty block cache is tied to its clock and started first, and the disk block cache can
 * fail and so returns a result. The rekey queue calls back into the registry for as long as it
 * runs.
 */
#include "libtarn/init/registry_makers.h"

#include <memory>

#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/renamer/writer_device_date_conflict_renamer.h"
#include "libtarn/diskcache/disk_block_cache_wrapped.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/init/registry_views.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/keys/key_cache_standard.h"
#include "libtarn/keys/key_ops_standard.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/ops/register_ops.h"
#include "libtarn/rekey/rekey_queue_standard.h"
#include "libtarn/reporter/reporter_simple.h"

namespace libtarn {
namespace {

// The dirty block cache borrows its clock; the pair keeps the clock alive
// as long as the cache.
struct DirtyCacheWithClock {
  // The cache gets `*clock`, the member, because `c` is already empty after the move. This works
  // only while `clock` is declared first, since members are initialized in declaration order.
  DirtyCacheWithClock(std::shared_ptr<base::Clock> c, std::shared_ptr<logger::Logger> log, int64_t min, int64_t max,
                      int64_t start)
      : clock(std::move(c)), cache(*clock, std::move(log), min, max, start) {}
  // Must stay above `cache`: members are destroyed in reverse order, so the cache goes while its
  // clock still exists.
  std::shared_ptr<base::Clock> clock;
  DirtyBlockCacheStandard cache;
};

}  // namespace

// The facade is looked up at each request, not when the queue is made, so the queue may be built
// before the facade is set. A request that finds no facade is dropped without an error.
std::shared_ptr<RekeyQueue> newRegistryRekeyQueue(Config& config) {
  return NewRekeyQueueStandard(config, [&config](const base::Context& ctx, const tlf::ID& id) {
    if (std::shared_ptr<TARNOps> ops = config.TARNOps()) ops->RequestRekey(ctx, id);
  });
}

RegistryMakers StandardRegistryMakers() {
  RegistryMakers m;
  m.NewReporterSimple = [](std::shared_ptr<base::Clock> clock, int maxErrors) -> std::shared_ptr<Reporter> {
    return std::make_shared<ReporterSimple>(std::move(clock), maxErrors);
  };
  m.NewMDCacheStandard = [](int capacity) -> std::shared_ptr<MDCache> {
    // The capacity must not be negative: the cast would turn -1 into the largest size_t.
    return std::make_shared<MDCacheStandard>(static_cast<size_t>(capacity));
  };
  m.NewKeyCacheStandard = [](int capacity) -> std::shared_ptr<KeyCache> {
    return std::make_shared<KeyCacheStandard>(capacity);
  };
  m.NewKeyBundleCacheLRU = [](int64_t capacityBytes) -> std::shared_ptr<KeyBundleCache> {
    return NewKeyBundleCacheLRU(capacityBytes);
  };
  m.NewBlockCacheStandard = [](int transientCapacity, uint64_t cleanBytesCapacity) -> std::shared_ptr<BlockCache> {
    return std::make_shared<BlockCacheStandard>(transientCapacity, cleanBytesCapacity);
  };
  m.NewDirtyBlockCacheStandard = [](std::shared_ptr<base::Clock> clock, std::shared_ptr<logger::Logger> log,
                                    int64_t minSyncBufCap, int64_t maxSyncBufCap,
                                    int64_t startSyncBufCap) -> std::shared_ptr<DirtyBlockCache> {
    auto both = std::make_shared<DirtyCacheWithClock>(std::move(clock), std::move(log), minSyncBufCap, maxSyncBufCap,
                                                      startSyncBufCap);
    // Started before the pointer is handed out, so callers receive a running cache and need not
    // start it.
    both->cache.Start();
    // The result points at the cache but shares ownership of the whole pair, so the clock lives
    // until the last cache pointer is gone.
    return std::shared_ptr<DirtyBlockCache>(both, &both->cache);
  };
  m.RegisterOps = [](tarncodec::Codec& codec) { RegisterOps(codec); };
  m.NewWriterDeviceDateConflictRenamer = [](Config& config) -> std::shared_ptr<ConflictRenamer> {
    return std::make_shared<WriterDeviceDateConflictRenamer>(config);
  };
  m.NewKeyOpsStandard = [](Config& config) -> std::shared_ptr<KeyOps> {
    return std::make_shared<KeyOpsStandard>(config);
  };
  m.NewRekeyQueueStandard = &newRegistryRekeyQueue;
  m.newDiskBlockCacheWrapped = [](Config& config,
                                  const std::string& storageRoot) -> base::Result<std::shared_ptr<DiskBlockCache>> {
    // A failure leaves the lambda here with the error; only a finished cache is converted to the
    // interface pointer below.
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<diskBlockCacheWrapped> cache,
                          newDiskBlockCacheWrapped(newRegistryDiskBlockCacheConfig(config), storageRoot));
    return std::shared_ptr<DiskBlockCache>(std::move(cache));
  };
  m.makeJournalServer = &makeJournalServer;
  return m;
}

}  // namespace libtarn
