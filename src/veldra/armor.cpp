/*
 * Supplies one shared set of armour parameters, built on first use.
 */
#include "veldra/armor.h"

namespace veldra {

const ArmorParams& Armor62Params() {
  static const ArmorParams params{15, 200, '.', &basex::Base62StdEncoding()};
  return params;
}

}  // namespace veldra
