/*
 * Makes random 32-byte seeds, derives three keys from a seed under three separate labels, and
 * packs a seed for transport in two ways: encrypted from one key pair to another, or secretboxed
 * under a symmetric key. expandPerUserKey gathers the three derivations, and its prevKey is the
 * key that newPerUserKeyPrev takes to seal the next older seed and openPerUserKeyPrev takes to
 * read it back. Both packing functions refuse a blank seed before they encrypt. Failures come back
 * as Result errors, and nothing is kept between calls.
 */
#include "libob/peruserkey/seed.h"

#include "base/format.h"
#include "base/secret_buffer.h"
#include "codec/base64.h"
#include "crypto/nacl/nacl.h"
#include "libob/naclwrap/nonce.h"
#include "libob/naclwrap/packet.h"

namespace libob {
namespace {

// 32 seed bytes plus the secretbox overhead, 48 bytes in all; openPerUserKeyPrev rejects another
// length before it tries to open the box.
constexpr size_t kSealedSeedLen = PerUserKeySeed::kSize + nacl::kOverhead;

// The prev box's array, read and written by position.
struct PrevBox {
  int Version = 0;
  base::Bytes Nonce;
  base::Bytes Sealed;
  TARN_CODEC_RECORD(PrevBox, TARN_CODEC_OPTIONS(codec::kToArray), TARN_CODEC_FIELD(Version, "version"),
                    TARN_CODEC_FIELD(Nonce, "nonce"), TARN_CODEC_FIELD(Sealed, "sealed"));
};


}  // namespace

// A null rand means the system source. A failed read returns the error, so a partly filled seed is
// not handed out.
base::Result<PerUserKeySeed> PerUserKeySeed::Generate(entropy::Source* rand) {
  PerUserKeySeed seed;
  TARN_RETURN_IF_ERROR(entropy::ReadFull(rand ? *rand : entropy::System(), seed.bytes_.mutable_span()));
  return seed;
}

bool PerUserKeySeed::IsBlank() const {
  const std::array<uint8_t, kSize> zero{};
  return base::ConstantTimeEqual(span(), zero);
}

// The label is part of the derivation: changing one character gives another key pair for the same
// seed, which would no longer match the KIDs the sig chain announces for it.
base::Result<NaclSigningKeyPair> PerUserKeySeed::DeriveSigningKey() const {
  TARN_ASSIGN_OR_RETURN(NaclSecretBoxKey secret, DeriveFromSecret(span(), "Derived-User-NaCl-EdDSA-1"));
  return MakeNaclSigningKeyPairFromSecret(secret.span());
}

base::Result<NaclDHKeyPair> PerUserKeySeed::DeriveDHKey() const {
  TARN_ASSIGN_OR_RETURN(NaclSecretBoxKey secret, DeriveFromSecret(span(), "Derived-User-NaCl-DH-1"));
  return MakeNaclDHKeyPairFromSecret(secret.span());
}

base::Result<NaclSecretBoxKey> PerUserKeySeed::derivePrevKey() const {
  return DeriveFromSecret(span(), "Derived-User-NaCl-SecretBox-1");
}

base::Result<importedPerUserKey> expandPerUserKey(const PerUserKeySeed& seed) {
  TARN_ASSIGN_OR_RETURN(NaclSigningKeyPair sig, seed.DeriveSigningKey());
  TARN_ASSIGN_OR_RETURN(NaclDHKeyPair enc, seed.DeriveDHKey());
  TARN_ASSIGN_OR_RETURN(NaclSecretBoxKey prev, seed.derivePrevKey());
  return importedPerUserKey{seed, std::move(sig), std::move(enc), std::move(prev)};
}

base::Result<oxbeam1::PerUserKeyBox> NewPerUserKeyBox(const PerUserKeySeed& contents, const NaclDHKeyPair& receiver,
                                                     const NaclDHKeyPair& sender,
                                                     oxbeam1::PerUserKeyGeneration generation) {
  if (contents.IsBlank()) return base::NewError("attempt to box blank per-user-key");
  TARN_ASSIGN_OR_RETURN(NaclEncryptionInfo info, receiver.Encrypt(contents.span(), &sender));
  TARN_ASSIGN_OR_RETURN(std::string box, PacketArmoredEncode(info));
  return oxbeam1::PerUserKeyBox{generation, std::move(box), receiver.GetKID()};
}

base::Result<PerUserKeyPrev> newPerUserKeyPrev(const PerUserKeySeed& contents, const NaclSecretBoxKey& key,
                                               entropy::Source* rand) {
  if (contents.IsBlank()) return base::NewError("attempt to secretbox blank per-user-key");
  TARN_ASSIGN_OR_RETURN(auto nonce, ReadNonce(rand ? *rand : entropy::System()));
  // The nonce travels beside the sealed seed because openPerUserKeyPrev has no other source for
  // it; the leading 1 is the version it insists on.
  PrevBox box{1, base::Bytes(nonce.data(), nonce.size()), nacl::SecretBoxSeal(contents.span(), nonce, key.span())};
  TARN_ASSIGN_OR_RETURN(base::Bytes out, MsgpackEncode(box));
  return codec::Base64Encode(out.span());
}

base::Result<PerUserKeySeed> openPerUserKeyPrev(std::string_view prev, const NaclSecretBoxKey& key) {
  base::Bytes packed;
  TARN_RETURN_IF_ERROR(codec::Base64Decode(prev, packed));
  PrevBox box;
  TARN_RETURN_IF_ERROR(MsgpackDecodeAll(packed.span(), PacketCodecHandle(), &box));
  if (box.Version != 1) return base::Errorf("per user key secret box version %v != 1", box.Version);
  // The length must be settled here, since the fixed-size span built for SecretBoxOpen below
  // requires exactly kNonceSize bytes.
  if (box.Nonce.size() != nacl::kNonceSize) {
    return base::Errorf("per user key secret box nonce length %v != %v", box.Nonce.size(), nacl::kNonceSize);
  }
  if (box.Sealed.size() != kSealedSeedLen) {
    return base::Errorf("per user key secret box sealed length %v != %v", box.Sealed.size(), kSealedSeedLen);
  }
  std::optional<base::Bytes> opened =
      nacl::SecretBoxOpen(box.Sealed.span(), std::span<const uint8_t, nacl::kNonceSize>(box.Nonce.span()), key.span());
  if (!opened) return base::NewError("per user key secret box open failed");
  // The copy into the SecretBuffer has to come before the wipe; the other way round the seed would
  // be read as zeros.
  base::SecretBuffer secret(opened->span());
  base::SecureWipe(opened->data(), opened->size());
  if (secret.size() != PerUserKeySeed::kSize) {
    return base::Errorf("per user key seed length %v != %v", secret.size(), PerUserKeySeed::kSize);
  }
  return PerUserKeySeed(std::span<const uint8_t, PerUserKeySeed::kSize>(secret.span()));
}

}  // namespace libob
