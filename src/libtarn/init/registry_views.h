// The registry as the narrower configurations some components take.
#pragma once

#include <memory>

namespace libtarn {

class BlockOps;
class Config;
class MDOps;
class mdOpsConfig;

// Started block operations over the registry with the given worker counts; the
// registry must outlive them.
std::shared_ptr<BlockOps> newRegistryBlockOps(Config& config, int workers, int prefetchWorkers);

// The registry as the metadata operations' view of it; the registry must
// outlive the view.
std::unique_ptr<mdOpsConfig> newRegistryMDOpsConfig(Config& config);

// The standard metadata operations over the registry, with its codec, clock
// and logger as they are now; the registry must outlive them.
std::shared_ptr<MDOps> newRegistryMDOps(Config& config);

}  // namespace libtarn
