#include "libob/naclwrap/key_pairs.h"

#include <algorithm>

#include "base/format.h"
#include "codec/base64.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/nacl/nacl.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/naclwrap/nonce.h"
#include "libob/naclwrap/packet.h"
#include "libob/naclwrap/sig_strings.h"

namespace libob {
namespace {

// Hands out one fixed seed, so that key generation reads the secret.
class SeedSource : public entropy::Source {
 public:
  // Holds a view of the seed, so the seed's storage must outlive this object.
  explicit SeedSource(std::span<const uint8_t, 32> seed) : seed_(seed) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    // Tested before the copy, so a drained source reports the end of the stream and not a read of
    // zero bytes.
    if (used_ == seed_.size()) return base::EndOfStream();
    // Reads may come up short: with 20 bytes used, a request for 32 gets 12.
    size_t n = std::min(out.size(), seed_.size() - used_);
    std::copy_n(seed_.begin() + used_, n, out.begin());
    used_ += n;
    return n;
  }

 private:
  std::span<const uint8_t, 32> seed_;
  size_t used_ = 0;
};

bool AllZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

// The type goes into the ID, so the same 32 bytes give different KIDs for a signing key and a DH
// key.
oxbeam1::KID KIDOf(AlgoType type, std::span<const uint8_t, 32> pub) {
  return oxbeam1::KIDFromSlice(NaclKIDBytes(type, pub).span());
}


// Shared by DeriveFromSecret and the DH pair's SecretSymmetricKey, so equal secrets and reasons
// give equal keys on both routes.
base::Result<NaclSecretBoxKey> HmacKey(std::span<const uint8_t, 32> secret, const std::string& reason) {
  if (reason.size() < 8) return KeyGenError("reason must be at least 8 bytes");
  nacl::Digest digest = nacl::HmacSha256(secret, base::AsBytes(reason));
  NaclSecretBoxKey key{std::span<const uint8_t, 32>(digest)};
  // The digest is the key itself, so this local buffer is wiped, after key has been built from it.
  base::SecureWipe(digest.data(), digest.size());
  return key;
}

}  // namespace

// Signing pairs.

namespace {

// The signature record of msg, signed over `signed_bytes`.
NaclSigInfo SigInfoOf(const NaclSigningKeyPair& pair, std::span<const uint8_t> msg,
                      std::span<const uint8_t> signed_bytes) {
  // Precondition: pair.Private is set. It is dereferenced below without a test, so callers check
  // it first.
  NaclSigInfo info;
  info.Kid = pair.GetBinaryKID().bytes();
  // The payload is the bare message even when signed_bytes carries a prefix as well.
  info.Payload = base::Bytes(msg);
  info.Sig = pair.Private->Sign(signed_bytes);
  info.SigType = kKIDNaclEddsa;
  info.HashType = kHashPGPSha512;
  info.Detached = true;
  return info;
}

// Fits both pairs because it needs just Private and GetBinaryKID. The public half leaves as KID
// bytes, with the type in them, and the private half as raw bytes: 64 for a signing pair, 32 for a
// DH pair.
template <typename Pair>
base::Result<ExportedKeys> Export(const Pair& pair) {
  if (!pair.Private) return NoSecretKeyError();
  return ExportedKeys{pair.GetBinaryKID().bytes(),
                      SecretBuffer(pair.Private->data(), pair.Private->data() + pair.Private->size())};
}

}  // namespace

base::Result<NaclSigInfo> NaclSigningKeyPair::Sign(std::span<const uint8_t> msg) const {
  if (!Private) return NoSecretKeyError();
  return SigInfoOf(*this, msg, msg);
}

base::Result<NaclSigInfo> NaclSigningKeyPair::SignV2(std::span<const uint8_t> msg,
                                                     const SignaturePrefix& prefix) const {
  // The prefix is checked before the key, so a bad prefix on a public-only pair reports the prefix
  // error.
  if (!prefix.IsValid()) return BadSignaturePrefixError();
  if (!Private) return NoSecretKeyError();
  // With an 11-byte prefix and an 11-byte message the signature covers 11 + 1 + 11 = 23 bytes,
  // while Payload holds 11.
  NaclSigInfo info = SigInfoOf(*this, msg, prefix.Prefix(msg).span());
  // Verification needs Version and Prefix to rebuild the signed bytes. Left at version 0, the
  // signature would be checked against the bare message and fail.
  info.Version = 2;
  info.Prefix = prefix.String();
  return info;
}

bool NaclSigningKeyPair::IsNil() const { return AllZero(Public); }

base::Error NaclSigningKeyPair::CheckSecretKey() const {
  if (!Private) return NoSecretKeyError();
  return {};
}

base::Result<DecryptedMessage> NaclSigningKeyPair::DecryptFromString(std::string_view) const {
  return KeyCannotDecryptError();
}

base::Result<std::string> NaclSigningKeyPair::EncryptToString(std::span<const uint8_t>, const GenericKey*) const {
  return KeyCannotEncryptError();
}

base::Result<ExportedKeys> NaclSigningKeyPair::ExportPublicAndPrivate() const { return Export(*this); }

oxbeam1::BinaryKID NaclSigningKeyPair::GetBinaryKID() const {
  return oxbeam1::BinaryKID(NaclKIDBytes(kKIDNaclEddsa, Public));
}

oxbeam1::KID NaclSigningKeyPair::GetKID() const { return KIDOf(kKIDNaclEddsa, Public); }

base::Result<NaclSecretBoxKey> NaclSigningKeyPair::SecretSymmetricKey(const EncryptionReason&) const {
  return KeyCannotEncryptError();
}

base::Result<SignedString> NaclSigningKeyPair::SignToString(std::span<const uint8_t> msg) const {
  TARN_ASSIGN_OR_RETURN(NaclSigInfo info, Sign(msg));
  TARN_ASSIGN_OR_RETURN(OxbeamPacket packet, ToPacket(info));
  TARN_ASSIGN_OR_RETURN(base::Bytes body, packet.Encode());
  // The ID is computed over the encoded packet, not over its base64 text.
  return SignedString{codec::Base64Encode(body.span()), ComputeSigIDFromSigBody(body.span())};
}

std::string NaclSigningKeyPair::VerboseDescription() const {
  return base::Format("255-bit EdDSA signing key (%s)", ToShortIDString());
}

base::Result<VerifiedPayload> NaclSigningKeyPair::VerifyStringAndExtract(const base::Context&,
                                                                         std::string_view sig) const {
  TARN_ASSIGN_OR_RETURN(VerifiedSignature v, NaclVerifyAndExtract(sig));
  // The signature names its own signer, so passing verification shows just that the named key made
  // it. This comparison ties it to this pair.
  if (v.signer.GetKID() != GetKID()) return WrongKidError(v.signer.GetKID(), GetKID());
  return VerifiedPayload{std::move(v.payload), ComputeSigIDFromSigBody(v.body.span())};
}

base::Result<oxbeam1::SigID> NaclSigningKeyPair::VerifyString(const base::Context& ctx, std::string_view sig,
                                                              std::span<const uint8_t> msg) const {
  TARN_ASSIGN_OR_RETURN(VerifiedPayload v, VerifyStringAndExtract(ctx, sig));
  // The signature carries its payload, which must equal msg. The four-iterator form also compares
  // lengths, so a shorter msg gives false and is not read past its end.
  if (!std::equal(v.payload.begin(), v.payload.end(), msg.begin(), msg.end())) return BadSigError("wrong payload");
  return v.id;
}

// DH pairs.

NaclDHKeyPair NaclDHKeyPair::Clone() const {
  // Starts from the public key alone, since copying the whole pair would share the private object.
  // A public-only pair gives a public-only clone.
  NaclDHKeyPair out(Public);
  if (Private) out.Private = std::make_shared<const NaclDHKeyPrivate>(*Private);
  return out;
}

base::Result<NaclEncryptionInfo> NaclDHKeyPair::Encrypt(std::span<const uint8_t> msg, const NaclDHKeyPair* sender,
                                                        entropy::Source* rand) const {
  entropy::Source& source = rand != nullptr ? *rand : entropy::System();
  // Declared outside the branch because sender will point into it until the function returns.
  std::optional<NaclDHKeyPair> ephemeral;
  if (sender == nullptr) {
    // The same source supplies the fresh private key first and the nonce after it, which matters
    // to callers passing a fixed source.
    TARN_ASSIGN_OR_RETURN(NaclDHKeyPair fresh, GenerateNaclDHKeyPair(&source));
    ephemeral = std::move(fresh);
    sender = &*ephemeral;
  }
  if (!sender->Private) return NoSecretKeyError();
  TARN_ASSIGN_OR_RETURN(auto nonce, ReadNonce(source));
  // Sealing uses this pair's public key and the sender's private key, so the receiving pair may be
  // public-only.
  TARN_ASSIGN_OR_RETURN(base::Bytes sealed, nacl::BoxSeal(msg, nonce, Public, sender->Private->span()));
  NaclEncryptionInfo info;
  info.Ciphertext = std::move(sealed);
  info.EncryptionType = kKIDNaclDH;
  info.Nonce = base::Bytes(nonce.data(), nonce.size());
  info.Receiver = GetBinaryKID().bytes();
  // For a fresh pair this public half is what lets the receiver open the box; its private half is
  // not kept.
  info.Sender = sender->GetBinaryKID().bytes();
  return info;
}

base::Result<DecryptedMessage> NaclDHKeyPair::Decrypt(const NaclEncryptionInfo& info) const {
  if (!Private) return NoSecretKeyError();
  if (info.EncryptionType != kKIDNaclDH) return DecryptBadPacketTypeError();
  // Must come before first<kNonceSize>() below, which requires at least that many bytes.
  if (info.Nonce.size() != nacl::kNonceSize) return DecryptBadNonceError();
  const oxbeam1::KID sender_kid = oxbeam1::KIDFromSlice(info.Sender.span());
  // The sender's KID contains its public key, so the key is rebuilt from the record itself.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> sender, ImportKeypairFromKID(sender_kid));
  const auto* sender_dh = dynamic_cast<const NaclDHKeyPair*>(sender.get());
  // A signing key's KID imports without error but is no DH pair, so it ends here.
  if (sender_dh == nullptr) return DecryptBadSenderError();
  // Receiver is not an input to BoxOpen, so a box for this key would still open with another
  // receiver written in the record. This test refuses it.
  if (oxbeam1::KIDFromSlice(info.Receiver.span()) != GetKID()) return DecryptWrongReceiverError();
  std::optional<base::Bytes> plain = nacl::BoxOpen(info.Ciphertext.span(), info.Nonce.span().first<nacl::kNonceSize>(),
                                                   sender_dh->Public, Private->span());
  if (!plain) return DecryptOpenError();
  return DecryptedMessage{std::move(*plain), sender_kid};
}

bool NaclDHKeyPair::IsNil() const { return AllZero(Public); }

base::Error NaclDHKeyPair::CheckSecretKey() const {
  if (!Private) return NoSecretKeyError();
  return {};
}

base::Result<DecryptedMessage> NaclDHKeyPair::DecryptFromString(std::string_view ciphertext) const {
  TARN_ASSIGN_OR_RETURN(OxbeamPacket packet, DecodeArmoredPacket(ciphertext));
  const auto* info = std::get_if<NaclEncryptionInfo>(&packet.Body);
  // The packet body is a variant, so well-formed armor may still hold another kind of record.
  if (info == nullptr) return UnmarshalError("NaCl Encryption");
  return Decrypt(*info);
}

base::Result<std::string> NaclDHKeyPair::EncryptToString(std::span<const uint8_t> plaintext,
                                                         const GenericKey* sender) const {
  const NaclDHKeyPair* dh_sender = nullptr;
  if (sender != nullptr) {
    dh_sender = dynamic_cast<const NaclDHKeyPair*>(sender);
    // A failed cast must not go on as null, which Encrypt would take as a request for a fresh
    // sender.
    if (dh_sender == nullptr) return NoSecretKeyError();
  }
  TARN_ASSIGN_OR_RETURN(NaclEncryptionInfo info, Encrypt(plaintext, dh_sender));
  return PacketArmoredEncode(info);
}

base::Result<ExportedKeys> NaclDHKeyPair::ExportPublicAndPrivate() const { return Export(*this); }

oxbeam1::BinaryKID NaclDHKeyPair::GetBinaryKID() const { return oxbeam1::BinaryKID(NaclKIDBytes(kKIDNaclDH, Public)); }

oxbeam1::KID NaclDHKeyPair::GetKID() const { return KIDOf(kKIDNaclDH, Public); }

base::Result<NaclSecretBoxKey> NaclDHKeyPair::SecretSymmetricKey(const EncryptionReason& reason) const {
  if (!Private) return NoSecretKeyError();
  return HmacKey(Private->span(), reason);
}

base::Result<SignedString> NaclDHKeyPair::SignToString(std::span<const uint8_t>) const { return KeyCannotSignError(); }

std::string NaclDHKeyPair::VerboseDescription() const {
  return base::Format("255-bit Curve25519 DH key (%s)", ToShortIDString());
}

base::Result<oxbeam1::SigID> NaclDHKeyPair::VerifyString(const base::Context&, std::string_view,
                                                         std::span<const uint8_t>) const {
  return KeyCannotVerifyError();
}

base::Result<VerifiedPayload> NaclDHKeyPair::VerifyStringAndExtract(const base::Context&, std::string_view) const {
  return KeyCannotVerifyError();
}

// Generation and derivation.

base::Result<NaclDHKeyPair> GenerateNaclDHKeyPair(entropy::Source* rand) {
  NaclDHKeyPrivate priv;
  // ReadFull fails on a short read, so no pair is made from a partly filled key.
  TARN_RETURN_IF_ERROR(entropy::ReadFull(rand != nullptr ? *rand : entropy::System(), priv.mutable_span()));
  return MakeNaclDHKeyPairFromSecret(priv.span());
}

NaclSigningKeyPair MakeNaclSigningKeyPairFromSecret(std::span<const uint8_t, 32> secret) {
  SeedSource seed(secret);
  // Reading 32 bytes from the seed cannot fail.
  ed25519::KeyPair keys = std::move(ed25519::GenerateKey(&seed)).value();
  NaclSigningKeyPublic pub{};
  std::copy(keys.public_key.bytes().begin(), keys.public_key.bytes().end(), pub.begin());
  // The Ed25519 private key is 64 bytes: the 32-byte seed followed by the public key.
  return NaclSigningKeyPair(
      pub, std::make_shared<const NaclSigningKeyPrivate>(keys.private_key.bytes().first<64>()));
}

NaclDHKeyPair MakeNaclDHKeyPairFromSecret(std::span<const uint8_t, 32> secret) {
  // The public key is computed from the secret, so the two halves match.
  return NaclDHKeyPair(nacl::PublicKeyOf(secret), std::make_shared<const NaclDHKeyPrivate>(secret));
}

base::Result<NaclSecretBoxKey> DeriveFromSecret(std::span<const uint8_t, 32> secret, const DeriveReason& reason) {
  return HmacKey(secret, reason);
}

}  // namespace libob
