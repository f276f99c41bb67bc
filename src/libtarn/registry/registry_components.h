// The standard components the registry makes that borrow a part of it: each
// keeps what it borrows alive, or reads the registry when it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace base {
class Clock;
}
namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class DirtyBlockCache;
class DiskBlockCache;
class RekeyQueue;

// The standard rekey queue, started, which asks the registry's facade for
// rekeys. It belongs to the registry, so the registry outlives its requests.
std::shared_ptr<RekeyQueue> newRegistryRekeyQueue(Config& config);

// A started standard dirty block cache that keeps `clock` alive as long as
// itself.
std::shared_ptr<DirtyBlockCache> newRegistryDirtyBlockCache(std::shared_ptr<base::Clock> clock,
                                                            std::shared_ptr<logger::Logger> log, int64_t minSyncBufCap,
                                                            int64_t maxSyncBufCap, int64_t startSyncBufCap);

// The wrapped disk block cache over the registry, below `storageRoot`.
base::Result<std::shared_ptr<DiskBlockCache>> newRegistryDiskBlockCache(Config& config,
                                                                        const std::string& storageRoot);

}  // namespace libtarn
