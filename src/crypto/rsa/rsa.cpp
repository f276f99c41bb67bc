/*
 * Implements the key checks, the CRT precomputation and the raw private-key operation under the
 * padding schemes. Precompute fills Precomputed, and decrypt uses it when Dp is set, falling back
 * to a plain exponentiation with D otherwise. With a random source decrypt blinds its input first;
 * decryptAndCheck adds a public-key check of the result for the signers. The error objects are
 * created on first use and shared from then on.
 */
#include "crypto/rsa/rsa.h"

#include "crypto/rsa/internal.h"

namespace rsa {
namespace {

// The object is never freed, so the references kept in the statics below stay usable until the
// program ends.
const base::Error& Shared(const char* text) {
  // Each call site keeps its own value; identity tells the errors apart.
  return *new base::Error(base::TextError(text));
}

const base::Error& errPublicModulus() {
  static const base::Error& e = Shared("crypto/rsa: missing public modulus");
  return e;
}

const base::Error& errPublicExponentSmall() {
  static const base::Error& e = Shared("crypto/rsa: public exponent too small");
  return e;
}

}  // namespace

const base::Error& ErrMessageTooLong() {
  static const base::Error& e = Shared("crypto/rsa: message too long for RSA public key size");
  return e;
}

const base::Error& ErrDecryption() {
  static const base::Error& e = Shared("crypto/rsa: decryption error");
  return e;
}

const base::Error& ErrVerification() {
  static const base::Error& e = Shared("crypto/rsa: verification error");
  return e;
}

base::Error checkPub(const PublicKey& pub) {
  if (pub.N.IsZero()) return errPublicModulus();
  if (pub.E < 2) return errPublicExponentSmall();
  return {};
}

base::Error PrivateKey::Validate() const {
  TARN_RETURN_IF_ERROR(checkPub(pub));
  Int modulus(1);
  for (const Int& prime : Primes) {
    // Also keeps prime - 1 from being a zero divisor in the exponent check below.
    if (prime <= Int(1)) return base::NewError("crypto/rsa: invalid prime value");
    modulus = modulus * prime;
  }
  if (modulus != pub.N) return base::NewError("crypto/rsa: invalid modulus");
  const Int de = Int(pub.E) * D;
  for (const Int& prime : Primes) {
    // With primes 5 and 11, E = 3 and D = 27, de is 81, which leaves 1 modulo both 4 and 10.
    if (de % (prime - Int(1)) != Int(1)) return base::NewError("crypto/rsa: invalid exponents");
  }
  return {};
}

void PrivateKey::Precompute() {
  if (Precomputed.Dp || Primes.size() < 2) return;
  D.SetSecret();
  for (Int& prime : Primes) prime.SetSecret();
  const Int& p = Primes[0];
  const Int& q = Primes[1];
  std::optional<Int> qinv = modInverse(q, p);
  if (!qinv) return;  // no CRT for such a key; the plain operation still works
  // Built in a local and moved in at the end, so a missing inverse further down leaves Precomputed
  // unset and decrypt stays on the plain path.
  PrecomputedValues values;
  values.Dp = D % (p - Int(1));
  values.Dp->SetSecret();
  values.Dq = D % (q - Int(1));
  values.Dq.SetSecret();
  values.Qinv = *qinv;
  values.Qinv.SetSecret();
  Int r = p * q;
  for (size_t i = 2; i < Primes.size(); ++i) {
    const Int& prime = Primes[i];
    std::optional<Int> coeff = modInverse(r, prime);
    if (!coeff) return;
    CRTValue value{D % (prime - Int(1)), *coeff, r};
    value.Exp.SetSecret();
    value.Coeff.SetSecret();
    values.CRTValues.push_back(std::move(value));
    r = r * prime;
  }
  Precomputed = std::move(values);
}

Int encrypt(const PublicKey& pub, const Int& m) { return Int::ModExp(m, Int(pub.E), pub.N); }

std::optional<Int> modInverse(const Int& a, const Int& n) { return Int::ModInverse(a, n); }

base::Result<Int> decrypt(entropy::Source* rand, const PrivateKey& key, const Int& c_in) {
  const Int& n = key.pub.N;
  // An input equal to N passes and decrypts to 0.
  if (c_in > n) return ErrDecryption();
  if (n.IsZero()) return errPublicModulus();
  Int c = c_in;
  std::optional<Int> r_inverse;
  if (rand != nullptr) {
    // Blinding: the exponentiation works on c·r^E, unrelated to c.
    while (true) {
      TARN_ASSIGN_OR_RETURN(Int r, Int::RandBelow(*rand, n));
      if (r.IsZero()) r = Int(1);
      r_inverse = modInverse(r, n);
      // An r that shares a factor with N has no inverse and could not be removed later, so another
      // one is drawn.
      if (r_inverse) {
        c = Int::ModMul(c, encrypt(key.pub, r), n);
        break;
      }
    }
  }
  Int m;
  const PrecomputedValues& pre = key.Precomputed;
  if (!pre.Dp) {
    m = Int::ModExp(c, key.D, n);
  } else {
    const Int& p = key.Primes[0];
    const Int& q = key.Primes[1];
    const Int m1 = Int::ModExp(c, *pre.Dp, p);
    const Int m2 = Int::ModExp(c, pre.Dq, q);
    // Finds the multiple of q that makes m2 right modulo p as well. For p = 5, q = 11, m1 = 3 and
    // m2 = 2, Qinv is 1, h is 1 and m is 13.
    const Int h = Int::ModMul(m1 - m2, pre.Qinv, p);
    m = m2 + h * q;
    for (size_t i = 0; i < pre.CRTValues.size(); ++i) {
      const CRTValue& value = pre.CRTValues[i];
      const Int& prime = key.Primes[i + 2];
      const Int mi = Int::ModExp(c, value.Exp, prime);
      const Int hi = Int::ModMul(mi - m, value.Coeff, prime);
      // value.R is the product of the earlier primes, so adding a multiple of it leaves m
      // unchanged modulo each of them.
      m = m + hi * value.R;
    }
  }
  // The blinded result is m·r modulo N, because r^E raised to D gives r back.
  if (r_inverse) m = Int::ModMul(m, *r_inverse, n);
  m.SetSecret();
  return m;
}

base::Result<Int> decryptAndCheck(entropy::Source* rand, const PrivateKey& key, const Int& c) {
  TARN_ASSIGN_OR_RETURN(Int m, decrypt(rand, key, c));
  // A fault in the CRT computation would otherwise leak a factor of N.
  if (encrypt(key.pub, m) != c) return base::NewError("rsa: internal error");
  return m;
}

}  // namespace rsa
