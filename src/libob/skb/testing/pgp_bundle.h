// A bundle of a made-up OpenPGP key, for tests only: it builds the key with
// the OpenPGP package's test helpers, which need the test framework.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/openpgp/testing/entities.h"
#include "libob/skb/skb.h"

namespace libob::testing {

// An unprotected bundle of an Ed25519 OpenPGP key made from the seed.
inline std::shared_ptr<SecretKeyBundle> PGPBundle(GlobalContext* g, uint8_t seed) {
  using packet::testing::Cat;
  using packet::testing::Wire;
  namespace ot = openpgp::testing;
  const std::string id = "Alice <alice@example.com>";
  auto primary = ot::EdDSAKey(seed);
  const Wire sig = ot::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert);
  auto skb = std::make_shared<SecretKeyBundle>(g);
  skb->Type = packet::PubKeyAlgoEdDSA;
  skb->Pub = base::Bytes(Cat({ot::PublicPart(*primary), ot::UserIdPacket(id), sig}));
  skb->Priv.Data =
      base::Bytes(Cat({packet::testing::EdDSASecretKeyPacket(Wire(32, seed)), ot::UserIdPacket(id), sig}));
  return skb;
}

}  // namespace libob::testing
