/*
 * Builds a key bundle for tests from a secret of 32 copies of one seed byte; with seed 7, each of
 * the 32 bytes is 7.
 */
#include "libob/skb/testing/bundles.h"

#include <array>

#include "libob/naclwrap/key_pairs.h"

namespace libob::testing {

std::shared_ptr<SecretKeyBundle> NaclBundle(GlobalContext* g, AlgoType type, uint8_t seed) {
  std::array<uint8_t, 32> secret;
  secret.fill(seed);
  auto skb = std::make_shared<SecretKeyBundle>(g);
  skb->Type = type;
  // Types other than kKIDNaclDH get a signing key, while Type keeps the caller's value.
  if (type == kKIDNaclDH) {
    NaclDHKeyPair pair = MakeNaclDHKeyPairFromSecret(secret);
    skb->Pub = pair.GetBinaryKID().bytes();
    skb->Priv.Data = base::Bytes(pair.Private->span());
  } else {
    NaclSigningKeyPair pair = MakeNaclSigningKeyPairFromSecret(secret);
    skb->Pub = pair.GetBinaryKID().bytes();
    skb->Priv.Data = base::Bytes(pair.Private->span());
  }
  return skb;
}

}  // namespace libob::testing
