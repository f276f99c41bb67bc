// The standard constructors of the components the registry makes itself.
#pragma once

#include <memory>

#include "libtarn/registry/registry_makers.h"

namespace libtarn {

class Config;
class RekeyQueue;

// Every registry maker, each a plain call of the standard component's
// constructor; start-up hands them to the registry.
RegistryMakers StandardRegistryMakers();

// The standard rekey queue, which asks the registry's facade for rekeys. It
// belongs to the registry, so the registry outlives its requests.
std::shared_ptr<RekeyQueue> newRegistryRekeyQueue(Config& config);

}  // namespace libtarn
