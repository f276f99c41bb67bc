// Signatures of the file system: the record that travels with metadata, the
// device's signing key, the one verification function, and the Signer through
// which components sign without holding the key. Version 2 signs the data
// behind the domain prefix "Oxbeam-TARN-1", so that a metadata signature is
// never valid for anything else the device signs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "libob/naclwrap/key_pairs.h"
#include "tarncrypto/keys.h"

namespace tarncrypto {

using SigVer = int;
inline constexpr SigVer SigNull = 0;
inline constexpr SigVer SigED25519 = 1;
inline constexpr SigVer SigED25519ForTARN = 2;

inline constexpr std::string_view kSignaturePrefixTARN = "Oxbeam-TARN-1";

struct SignatureInfo {
  SigVer Version = SigNull;
  base::Bytes Signature;
  tarncrypto::VerifyingKey VerifyingKey;

  TARN_CODEC_RECORD(SignatureInfo,
                    TARN_CODEC_FIELD(Version, "v"),
                    TARN_CODEC_FIELD(Signature, "s"),
                    TARN_CODEC_FIELD(VerifyingKey, "k"));

  bool IsNil() const { return Version == SigNull && Signature.empty() && VerifyingKey.IsNil(); }
  // No signature bytes equal empty ones.
  bool Equals(const SignatureInfo& other) const;
  SignatureInfo DeepCopy() const;
  std::string String() const;
};

// A signature version that Verify does not know.
class UnknownSigVer : public base::ErrorBase {
 public:
  explicit UnknownSigVer(SigVer ver) : Ver(ver) {}
  std::string Message() const override;
  SigVer Ver;
};

// Nothing when info is a good signature of data; else UnknownSigVer,
// KeyCannotVerifyError or VerificationError, each with a stack.
base::Error Verify(std::span<const uint8_t> data, const SignatureInfo& info);

// A device's EdDSA key pair, always with its private part.
class SigningKey {
 public:
  // Stops the program on a pair without its private part.
  explicit SigningKey(libob::NaclSigningKeyPair kp);

  // A version-1 signature.
  SignatureInfo Sign(std::span<const uint8_t> data) const;
  // A version-2 signature.
  base::Result<SignatureInfo> SignForTARN(std::span<const uint8_t> data) const;
  // A signature string (a signature packet, armoured).
  base::Result<std::string> SignToString(std::span<const uint8_t> data) const;
  VerifyingKey GetVerifyingKey() const { return VerifyingKey(kp_.GetKID()); }

  std::string String() const { return "{private signing key}"; }

 private:
  libob::NaclSigningKeyPair kp_;
};

class Signer {
 public:
  virtual ~Signer() = default;
  virtual base::Result<SignatureInfo> Sign(const base::Context& ctx, std::span<const uint8_t> data) = 0;
  virtual base::Result<SignatureInfo> SignForTARN(const base::Context& ctx, std::span<const uint8_t> data) = 0;
  virtual base::Result<std::string> SignToString(const base::Context& ctx, std::span<const uint8_t> data) = 0;
};

// The Signer over a key held in memory.
class SigningKeySigner : public Signer {
 public:
  explicit SigningKeySigner(SigningKey key) : Key(std::move(key)) {}

  base::Result<SignatureInfo> Sign(const base::Context&, std::span<const uint8_t> data) override {
    return Key.Sign(data);
  }
  base::Result<SignatureInfo> SignForTARN(const base::Context&, std::span<const uint8_t> data) override {
    return Key.SignForTARN(data);
  }
  base::Result<std::string> SignToString(const base::Context&, std::span<const uint8_t> data) override {
    return Key.SignToString(data);
  }

  SigningKey Key;
};

// Deterministic keys of the built-in local users, from a seed text: its
// bytes, cut to 32 or padded at the end with `filler`, are the secret.
inline constexpr char kFakeKeyFiller = '0';
base::Bytes makeFakeRandomBytes(std::string_view seed, size_t count, char filler = kFakeKeyFiller);
SigningKey MakeFakeSigningKeyOrBust(std::string_view seed, char filler = kFakeKeyFiller);
CryptPrivateKey MakeFakeCryptPrivateKeyOrBust(std::string_view seed, char filler = kFakeKeyFiller);
TLFCryptKey MakeFakeTLFCryptKeyOrBust(std::string_view seed, char filler = kFakeKeyFiller);

}  // namespace tarncrypto
