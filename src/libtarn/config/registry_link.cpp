/*
 * Finds a config's link by testing at run time whether it also owns one, with a fresh link
 * otherwise.
 */
#include "libtarn/config/registry_link.h"

#include "libtarn/config/config.h"

namespace libtarn {

std::shared_ptr<registryLink> linkOf(const Config& config) {
  const auto* owner = dynamic_cast<const registryLinkOwner*>(&config);
  return owner ? owner->Link() : std::make_shared<registryLink>(&config);
}

}  // namespace libtarn
