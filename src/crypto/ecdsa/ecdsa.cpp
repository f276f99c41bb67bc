/*
 * Signs and verifies over the curve the key points to, with scalar arithmetic modulo its order n.
 * Both sides turn the digest into a number through the same helper, since a different cut would
 * give another e and the check would fail.
 */
#include "crypto/ecdsa/ecdsa.h"

namespace ecdsa {
namespace {

// The digest as a number, its leftmost bits cut to the bit length of n.
Int HashToInt(std::span<const uint8_t> digest, const Int& n) {
  // For a 12-bit n, a 32-byte digest is first cut to 2 bytes and then shifted right by 16 − 12 = 4
  // bits.
  const size_t bits = n.BitLen();
  const size_t bytes = (bits + 7) / 8;
  if (digest.size() > bytes) digest = digest.first(bytes);
  Int e = Int::FromBytes(digest);
  const size_t excess = digest.size() * 8 > bits ? digest.size() * 8 - bits : 0;
  return excess > 0 ? e >> excess : e;
}

}  // namespace

base::Result<Signature> Sign(entropy::Source& rand, const PrivateKey& key,
                             std::span<const uint8_t> digest) {
  const elliptic::Curve& curve = *key.pub.curve;
  const Int& n = curve.Params().N;
  const Int e = HashToInt(digest, n);
  while (true) {
    // The nonce is a key pair: d is k and the point is k·G. Each retry draws a new one.
    TARN_ASSIGN_OR_RETURN(elliptic::KeyPair nonce, elliptic::GenerateKey(curve, rand));
    const Int r = nonce.point.X % n;
    if (r.IsZero()) continue;
    std::optional<Int> k_inverse = Int::ModInverse(nonce.d, n);
    if (!k_inverse) continue;
    k_inverse->SetSecret();
    const Int s = Int::ModMul(*k_inverse, (e + Int::ModMul(key.D, r, n)) % n, n);
    if (s.IsZero()) continue;
    return Signature{r, s};
  }
}

bool Verify(const PublicKey& key, std::span<const uint8_t> digest, const Int& r, const Int& s) {
  const elliptic::Curve& curve = *key.curve;
  const Int& n = curve.Params().N;
  if (r.Sign() <= 0 || s.Sign() <= 0 || r >= n || s >= n) return false;
  const Int e = HashToInt(digest, n);
  std::optional<Int> w = Int::ModInverse(s, n);
  if (!w) return false;
  const Int u1 = Int::ModMul(e, *w, n);
  const Int u2 = Int::ModMul(r, *w, n);
  const elliptic::Point p1 = curve.ScalarBaseMult(u1.Bytes());
  const elliptic::Point p2 = curve.ScalarMult(key.X, key.Y, u2.Bytes());
  // The sum is ((e + D·r)/s)·G = k·G, whose X gives r again. (0, 0) stands for the point at
  // infinity.
  const elliptic::Point sum = curve.Add(p1.X, p1.Y, p2.X, p2.Y);
  if (sum.X.IsZero() && sum.Y.IsZero()) return false;
  return sum.X % n == r;
}

}  // namespace ecdsa
