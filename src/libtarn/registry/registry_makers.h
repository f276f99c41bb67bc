// The constructors of the components the registry makes itself: at its
// construction, on a cache reset, and when journaling or the disk cache is
// turned on. Start-up hands it the standard ones; a maker that is not set
// leaves its slot empty, and the registry carries on without it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace base {
class Clock;
}
namespace logger {
class Logger;
}
namespace tarncodec {
class Codec;
}

namespace libtarn {

class BlockCache;
class BlockServer;
class Config;
class DiskBlockCache;
class JournalServer;
class MDOps;
struct ServerSet;
class branchChangeListener;
class mdFlushListener;
class ConflictRenamer;
class DirtyBlockCache;
class KeyBundleCache;
class KeyCache;
class KeyOps;
class MDCache;
class RekeyQueue;
class Reporter;

struct RegistryMakers {
  // Keeps the last `maxErrors` reported errors.
  std::function<std::shared_ptr<Reporter>(std::shared_ptr<base::Clock> clock, int maxErrors)> NewReporterSimple;
  std::function<std::shared_ptr<ConflictRenamer>(Config& config)> NewWriterDeviceDateConflictRenamer;
  std::function<std::shared_ptr<MDCache>(int capacity)> NewMDCacheStandard;
  std::function<std::shared_ptr<KeyCache>(int capacity)> NewKeyCacheStandard;
  std::function<std::shared_ptr<KeyBundleCache>(int64_t capacityBytes)> NewKeyBundleCacheLRU;
  std::function<std::shared_ptr<BlockCache>(int transientCapacity, uint64_t cleanBytesCapacity)>
      NewBlockCacheStandard;
  std::function<std::shared_ptr<DirtyBlockCache>(std::shared_ptr<base::Clock> clock,
                                                 std::shared_ptr<logger::Logger> log, int64_t minSyncBufCap,
                                                 int64_t maxSyncBufCap, int64_t startSyncBufCap)>
      NewDirtyBlockCacheStandard;
  // Registers the operation records on the codec as extension types.
  std::function<void(tarncodec::Codec& codec)> RegisterOps;
  std::function<std::shared_ptr<KeyOps>(Config& config)> NewKeyOpsStandard;
  std::function<std::shared_ptr<RekeyQueue>(Config& config)> NewRekeyQueueStandard;
  // The write journal over the components given, flushing only the journals
  // of `servers`; unset, journaling cannot be enabled.
  std::function<base::Result<std::shared_ptr<JournalServer>>(
      Config& config, std::shared_ptr<logger::Logger> log, const std::string& journalRoot, const ServerSet& servers,
      std::shared_ptr<BlockCache> bcache, std::shared_ptr<DirtyBlockCache> dirtyBcache,
      std::shared_ptr<BlockServer> bserv, std::shared_ptr<MDOps> mdops,
      std::shared_ptr<branchChangeListener> onBranchChange, std::shared_ptr<mdFlushListener> onMDFlush)>
      makeJournalServer;
  // The disk block cache over the registry and its storage root; unset, there is none.
  std::function<base::Result<std::shared_ptr<DiskBlockCache>>(Config& config, const std::string& storageRoot)>
      newDiskBlockCacheWrapped;
};

}  // namespace libtarn
