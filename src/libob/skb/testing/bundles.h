// Bundles of NaCl keys made from one byte, for the tests of the keyring code.
#pragma once

#include <cstdint>
#include <memory>

#include "libob/skb/skb.h"

namespace libob::testing {

// An unprotected bundle of a signing (kKIDNaclEddsa) or DH (kKIDNaclDH) key.
std::shared_ptr<SecretKeyBundle> NaclBundle(GlobalContext* g, AlgoType type, uint8_t seed);

}  // namespace libob::testing
