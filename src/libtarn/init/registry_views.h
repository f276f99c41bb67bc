// The registry as the narrower configurations some components take.
#pragma once

#include <memory>

namespace libtarn {

class BlockOps;
class Config;

// Started block operations over the registry with the given worker counts; the
// registry must outlive them.
std::shared_ptr<BlockOps> newRegistryBlockOps(Config& config, int workers, int prefetchWorkers);

}  // namespace libtarn
