// RSA with a signed 64-bit public exponent: keys, validation, the CRT
// precomputation, the blinded private-key operation, and the PKCS #1 schemes.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "crypto/bigint/int.h"
#include "crypto/entropy/source.h"
#include "crypto/hashes/hashes.h"
#include "crypto/signer/signer.h"

namespace rsa {

using bigint::Int;

struct PublicKey {
  Int N;  // zero means missing
  int64_t E = 0;
};

struct CRTValue {
  Int Exp;    // D mod (prime − 1)
  Int Coeff;  // R⁻¹ mod prime
  Int R;      // the product of the primes before this one
};

struct PrecomputedValues {
  std::optional<Int> Dp;  // D mod (p − 1); unset until Precompute
  Int Dq;                 // D mod (q − 1)
  Int Qinv;               // q⁻¹ mod p
  std::vector<CRTValue> CRTValues;
};

// Options that report a hash kind, for Sign.
class SignerOpts {
 public:
  virtual ~SignerOpts() = default;
  virtual hashes::Kind HashFunc() const = 0;
};

struct HashOpts : SignerOpts {
  explicit HashOpts(hashes::Kind h) : hash(h) {}
  hashes::Kind HashFunc() const override { return hash; }
  hashes::Kind hash;
};

struct PSSOptions : SignerOpts {
  int SaltLength = 0;  // 0 automatic, −1 the hash length, else that many bytes
  hashes::Kind Hash = hashes::Kind::kNone;
  hashes::Kind HashFunc() const override { return Hash; }
};

inline constexpr int PSSSaltLengthAuto = 0;
inline constexpr int PSSSaltLengthEqualsHash = -1;

// Options for Decrypt; their kind picks the scheme.
class DecrypterOpts {
 public:
  virtual ~DecrypterOpts() = default;
};

struct OAEPOptions : DecrypterOpts {
  hashes::Kind Hash = hashes::Kind::kSHA256;
  base::Bytes Label;
};

struct PKCS1v15DecryptOptions : DecrypterOpts {
  int SessionKeyLen = 0;
};

class PrivateKey : public signer::Signer {
 public:
  PublicKey pub;
  Int D;
  std::vector<Int> Primes;  // p, q, then any extra primes
  PrecomputedValues Precomputed;

  // The public key as a PublicKey.
  std::any Public() const override { return pub; }

  base::Error Validate() const;
  // Fills Precomputed; does nothing once it is filled. Marks the secret values.
  void Precompute();

  // With PSSOptions a PSS signature; with other options PKCS #1 v1.5 under the
  // hash kind they report.
  base::Result<base::Bytes> Sign(entropy::Source* rand, std::span<const uint8_t> digest,
                                 const SignerOpts& opts) const;
  // The generic signer: PKCS #1 v1.5 of a digest under opts.hash.
  base::Result<base::Bytes> Sign(entropy::Source* rand, std::span<const uint8_t> digest,
                                 const signer::Opts& opts) const override;

  // No options: PKCS #1 v1.5; OAEPOptions: OAEP; PKCS1v15DecryptOptions with a
  // session-key length: a random key of that length unless the padding is right.
  base::Result<base::Bytes> Decrypt(entropy::Source* rand, std::span<const uint8_t> ciphertext,
                                    const DecrypterOpts* opts) const;
};

const base::Error& ErrMessageTooLong();
const base::Error& ErrDecryption();
const base::Error& ErrVerification();

base::Result<base::Bytes> DecryptPKCS1v15(entropy::Source* rand, const PrivateKey& key,
                                          std::span<const uint8_t> ciphertext);
// Fails only for a bad key or size; bad padding leaves `key_out` as it was.
base::Error DecryptPKCS1v15SessionKey(entropy::Source* rand, const PrivateKey& key,
                                      std::span<const uint8_t> ciphertext,
                                      std::span<uint8_t> key_out);
base::Result<base::Bytes> SignPKCS1v15(entropy::Source* rand, const PrivateKey& key,
                                       hashes::Kind hash, std::span<const uint8_t> hashed);
base::Error VerifyPKCS1v15(const PublicKey& pub, hashes::Kind hash,
                           std::span<const uint8_t> hashed, std::span<const uint8_t> sig);
base::Result<base::Bytes> SignPSS(entropy::Source* rand, const PrivateKey& key, hashes::Kind hash,
                                  std::span<const uint8_t> hashed, const PSSOptions* opts);
base::Result<base::Bytes> DecryptOAEP(hashes::Hash& h, entropy::Source* rand,
                                      const PrivateKey& key, std::span<const uint8_t> ciphertext,
                                      std::span<const uint8_t> label);

// The raw operations, for the schemes and their tests.
Int encrypt(const PublicKey& pub, const Int& m);
base::Result<Int> decrypt(entropy::Source* rand, const PrivateKey& key, const Int& c);
base::Result<Int> decryptAndCheck(entropy::Source* rand, const PrivateKey& key, const Int& c);
std::optional<Int> modInverse(const Int& a, const Int& n);

}  // namespace rsa
