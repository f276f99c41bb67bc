/*
 * Signs and verifies with arithmetic on big integers. Sign draws nonces k until one gives a usable
 * pair (r, s); Verify rebuilds G^k mod P from the pair and the public key and checks that it
 * reduces to r.
 */
#include "crypto/dsa/dsa.h"

namespace dsa {

base::Result<Signature> Sign(entropy::Source& rand, const PrivateKey& key,
                             std::span<const uint8_t> digest) {
  const PublicKey& pub = key.pub;
  if (pub.Q.Sign() <= 0 || pub.P.Sign() <= 0 || pub.G.Sign() <= 0) {
    return base::NewError("crypto/dsa: invalid public key");
  }
  const Int z = Int::FromBytes(digest);
  while (true) {
    TARN_ASSIGN_OR_RETURN(Int k, Int::RandBelow(rand, pub.Q));
    if (k.IsZero()) continue;
    k.SetSecret();
    std::optional<Int> k_inverse = Int::ModInverse(k, pub.Q);
    if (!k_inverse) continue;
    const Int r = Int::ModExp(pub.G, k, pub.P) % pub.Q;
    // A zero r would drop X out of s, and a zero s has no inverse for Verify, so either one needs
    // a new k.
    if (r.IsZero()) continue;
    const Int s = Int::ModMul(*k_inverse, (z + Int::ModMul(key.X, r, pub.Q)) % pub.Q, pub.Q);
    if (s.IsZero()) continue;
    return Signature{r, s};
  }
}

bool Verify(const PublicKey& key, std::span<const uint8_t> digest, const Int& r, const Int& s) {
  if (key.P.Sign() <= 0 || key.Q.Sign() <= 0) return false;
  if (r.Sign() <= 0 || r >= key.Q || s.Sign() <= 0 || s >= key.Q) return false;
  std::optional<Int> w = Int::ModInverse(s, key.Q);
  if (!w) return false;
  const Int z = Int::FromBytes(digest);
  const Int u1 = Int::ModMul(z, *w, key.Q);
  const Int u2 = Int::ModMul(r, *w, key.Q);
  // With u1 = z/s and u2 = r/s this is G^((z + X·r)/s), which is G^k for a genuine signature.
  const Int v = Int::ModMul(Int::ModExp(key.G, u1, key.P), Int::ModExp(key.Y, u2, key.P), key.P);
  return v % key.Q == r;
}

}  // namespace dsa
