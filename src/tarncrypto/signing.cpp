/*
 * Makes and checks Ed25519 signatures in two versions: plain, and with the data placed behind a
 * domain prefix. SigningKey notes each SignatureInfo it makes, and Verify consults those notes
 * before doing the curve arithmetic, so the two must describe a signature by the same data,
 * version and key. The fake-key functions at the end turn a seed text into repeatable secrets.
 */
#include "tarncrypto/signing.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/nacl_types.h"
#include "tarncrypto/made_signatures.h"

namespace tarncrypto {
namespace {

std::array<uint8_t, 32> Fake32(std::string_view seed, char filler) {
  base::Bytes bytes = makeFakeRandomBytes(seed, 32, filler);
  std::array<uint8_t, 32> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

SignatureInfo InfoOf(SigVer version, const libob::NaclSignature& sig, VerifyingKey key) {
  return SignatureInfo{version, base::Bytes(sig.data(), sig.size()), std::move(key)};
}

}  // namespace

bool SignatureInfo::Equals(const SignatureInfo& other) const {
  return Version == other.Version && Signature.base() == other.Signature.base() &&
         VerifyingKey.KID() == other.VerifyingKey.KID();
}

SignatureInfo SignatureInfo::DeepCopy() const {
  SignatureInfo out{Version, base::Bytes(), VerifyingKey};
  // Copies the bytes only when there are any to own, so a null signature is not turned into an
  // empty one.
  if (!Signature.is_null()) out.Signature = base::Bytes(Signature.span());
  return out;
}

std::string SignatureInfo::String() const {
  return base::Format("SignatureInfo{Version: %d, Signature: %x, VerifyingKey: %s}", Version, Signature,
                      VerifyingKey.KID().String());
}

std::string UnknownSigVer::Message() const { return base::Format("Unknown signature version %d", Ver); }

base::Error Verify(std::span<const uint8_t> data, const SignatureInfo& info) {
  if (info.Version != SigED25519 && info.Version != SigED25519ForTARN) return base::Wrap(UnknownSigVer(info.Version));
  const base::Bytes kid = info.VerifyingKey.KID().ToBytes();
  // The size is compared first, so the indexing and back() never touch an empty key ID.
  if (kid.size() != libob::kNaclKIDSize || kid[0] != libob::kKIDVersion || kid[1] != libob::kKIDNaclEddsa ||
      kid.back() != libob::kKIDSuffix) {
    return base::Wrap(libob::KeyCannotVerifyError());
  }
  if (info.Signature.size() != std::tuple_size_v<libob::NaclSignature>) return base::Wrap(libob::VerificationError());
  // Runs after the checks of version, key and size, so a remembered signature has passed those as
  // well.
  if (internal::IsMadeSignature(data, info)) return {};
  libob::NaclSigningKeyPublic key{};
  // Strips the two leading bytes and the closing one from the key ID; 35 bytes leave the 32 of the
  // raw key.
  std::copy(kid.begin() + 2, kid.end() - 1, key.begin());
  libob::NaclSignature sig{};
  std::copy(info.Signature.begin(), info.Signature.end(), sig.begin());

  // The version decides which bytes were signed, so relabelling a signature from one version to
  // the other makes it fail.
  const bool ok = info.Version == SigED25519
                      ? key.Verify(data, sig)
                      : key.Verify(libob::SignaturePrefix(std::string(kSignaturePrefixTARN)).Prefix(data), sig);
  if (!ok) return base::Wrap(libob::VerificationError());
  return {};
}

SigningKey::SigningKey(libob::NaclSigningKeyPair kp) : kp_(std::move(kp)) {
  // Sign dereferences the private part without a test of its own and relies on this check.
  if (!kp_.Private) base::Fatal("SigningKey made without its private part");
}

SignatureInfo SigningKey::Sign(std::span<const uint8_t> data) const {
  SignatureInfo info = InfoOf(SigED25519, kp_.Private->Sign(data), GetVerifyingKey());
  internal::NoteMadeSignature(data, info);
  return info;
}

base::Result<SignatureInfo> SigningKey::SignForTARN(std::span<const uint8_t> data) const {
  base::Result<libob::NaclSigInfo> info =
      kp_.SignV2(data, libob::SignaturePrefix(std::string(kSignaturePrefixTARN)));
  if (!info.ok()) return base::Wrap(info.error());
  SignatureInfo made = InfoOf(info->Version, info->Sig, GetVerifyingKey());
  // Noted over the data without the prefix, because Verify looks it up before adding one. Noting
  // the prefixed bytes would make every lookup miss.
  internal::NoteMadeSignature(data, made);
  return made;
}

base::Result<std::string> SigningKey::SignToString(std::span<const uint8_t> data) const {
  base::Result<libob::SignedString> s = kp_.SignToString(data);
  if (!s.ok()) return base::Wrap(s.error());
  return std::move(s->sig);
}

base::Bytes makeFakeRandomBytes(std::string_view seed, size_t count, char filler) {
  // With count 5 and filler '0', "bob" becomes "bob00" and "bobby-long" becomes "bobby". Seeds
  // that agree in their first `count` bytes therefore give the same key, as do "bob" and "bob0".
  std::string text(seed.substr(0, std::min(seed.size(), count)));
  text.resize(count, filler);
  return base::Bytes::FromString(text);
}

SigningKey MakeFakeSigningKeyOrBust(std::string_view seed, char filler) {
  return SigningKey(libob::MakeNaclSigningKeyPairFromSecret(Fake32(seed, filler)));
}

CryptPrivateKey MakeFakeCryptPrivateKeyOrBust(std::string_view seed, char filler) {
  return CryptPrivateKey(libob::MakeNaclDHKeyPairFromSecret(Fake32(seed, filler)));
}

TLFCryptKey MakeFakeTLFCryptKeyOrBust(std::string_view seed, char filler) {
  return TLFCryptKey(Fake32(seed, filler));
}

}  // namespace tarncrypto
