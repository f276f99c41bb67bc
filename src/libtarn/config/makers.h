// The constructors of the components the registry makes itself, set by the
// packages that build those components while the program starts. A maker
// that is not set leaves its slot empty, and the registry carries on
// without it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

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
class Config;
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
};

// The process-wide makers; packages set theirs while the program starts,
// before the registry is made.
RegistryMakers& Makers();

}  // namespace libtarn
