/*
 * Divides c2 by c1^X mod P and scans the resulting block for its zero separator, collecting the
 * padding checks in one flag that is tested once at the end.
 */
#include "crypto/openpgp/elgamal/elgamal.h"

#include "crypto/subtle/subtle.h"

namespace elgamal {

base::Result<base::Bytes> Decrypt(const PrivateKey& key, const Int& c1, const Int& c2) {
  const base::Error failure = base::NewError("elgamal: decryption error");
  const Int& p = key.pub.P;
  if (p <= Int(1)) return failure;
  Int s = Int::ModExp(c1, key.X, p);
  std::optional<Int> inverse = Int::ModInverse(s, p);
  if (!inverse) return failure;
  s = Int::ModMul(*inverse, c2, p);
  subtle::SecretBytes em((s.BitLen() + 7) / 8);
  s.FillBytes(em);

  // The first zero byte after position 0, looking at every byte.
  int looking = 1;
  int index = 0;
  for (size_t i = 1; i < em.size(); ++i) {
    const int is_zero = subtle::ConstantTimeByteEq(em[i], 0);
    // Once looking is 0, later zero bytes in the message no longer move index.
    index = subtle::ConstantTimeSelect(looking & is_zero, static_cast<int>(i), index);
    looking = subtle::ConstantTimeSelect(is_zero, 0, looking);
  }
  const int first_is_two = em.empty() ? 0 : subtle::ConstantTimeByteEq(em[0], 2);
  // Index 9 leaves positions 1 to 8 for padding, the eight-byte minimum.
  const int valid = first_is_two & (~looking & 1) & subtle::ConstantTimeLessOrEq(9, index);
  if (valid != 1) return failure;
  return base::Bytes(em.begin() + index + 1, em.end());
}

}  // namespace elgamal
