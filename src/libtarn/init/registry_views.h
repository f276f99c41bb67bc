// The registry as the narrower configurations some components take.
#pragma once

#include <memory>

namespace libtarn {

class BlockOps;
class Config;
class diskBlockCacheConfig;

// Started block operations over the registry with the given worker counts; the
// registry must outlive them.
std::shared_ptr<BlockOps> newRegistryBlockOps(Config& config, int workers, int prefetchWorkers);

// The registry as a disk block cache sees it. The clock, codec and disk
// limiter are taken now: the registry opens the synced-folder cache while it
// holds its own lock, which its getters would wait for.
std::shared_ptr<const diskBlockCacheConfig> newRegistryDiskBlockCacheConfig(Config& config);

}  // namespace libtarn
