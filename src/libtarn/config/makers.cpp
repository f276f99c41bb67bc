/*
 * Holds the single maker table, made on the first call and never freed.
 */
#include "libtarn/config/makers.h"

namespace libtarn {

RegistryMakers& Makers() {
  static RegistryMakers* makers = new RegistryMakers;
  return *makers;
}

}  // namespace libtarn
