/*
 * Does the part of CryptoCommon that needs no record type: it draws random IDs and key pairs, and
 * seals, boxes and authenticates bytes that the header's templates have already encoded. Both ways
 * of sealing a block end in sealBuffer(), and recordOf() turns the stored bytes back into a
 * record. Randomness here comes from rand_, except a merkle leaf's nonce, which the caller
 * supplies. A failed block seal returns an error together with a result whose plainSize is -1.
 */
#include "libtarn/crypto/crypto_common.h"

#include "crypto/nacl/nacl.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "tarncrypto/rand_read.h"

namespace libtarn {
namespace {

// The HMAC's message, built here for both making and verifying an ID so that the two agree: the
// user's bytes first, then the device's key ID. With another order, IDs made earlier would no
// longer verify.
base::Bytes ServerHalfIDData(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& device) {
  base::Bytes data = user.ToBytes();
  data.Append(device.KID().ToBytes().span());
  return data;
}

}  // namespace

base::Result<BranchID> CryptoCommon::MakeRandomBranchID() const {
  BranchID id;
  // Each pass overwrites the whole ID, so a reserved value is replaced, not adjusted. A failed
  // read returns at once and can't keep the loop running.
  do {
    TARN_RETURN_IF_ERROR(tarncrypto::RandRead(id.id, *rand_));
  } while (id == NullBranchID || id == PendingLocalSquashBranchID);
  return id;
}

base::Result<TLFEphemeralKeys> CryptoCommon::MakeRandomTLFEphemeralKeys() const {
  base::Result<libob::NaclDHKeyPair> pair = libob::GenerateNaclDHKeyPair(rand_);
  if (!pair.ok()) return base::Wrap(pair.error());
  return TLFEphemeralKeys{tarncrypto::TLFEphemeralPublicKey(pair->Public),
                          tarncrypto::TLFEphemeralPrivateKey(tarncrypto::CryptPrivateKey(*pair).Data())};
}

base::Result<TLFKeys> CryptoCommon::MakeRandomTLFKeys() const {
  base::Result<libob::NaclDHKeyPair> pair = libob::GenerateNaclDHKeyPair(rand_);
  if (!pair.ok()) return base::Wrap(pair.error());
  TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKey crypt_key, tarncrypto::MakeRandomTLFCryptKey(*rand_));
  return TLFKeys{tarncrypto::TLFPublicKey(pair->Public),
                 tarncrypto::TLFPrivateKey(tarncrypto::CryptPrivateKey(*pair).Data()), std::move(crypt_key)};
}

base::Result<SealedBlockResult> CryptoCommon::sealBuffer(sealedBlockBuffer& buf,
                                                         const tarncrypto::BlockCryptKey& key) const {
  // Read before seal() works on the buffer, so it counts the encoding alone: 7 for a 7-byte
  // encoding, though its sealed data takes 276.
  const auto plainSize = static_cast<int64_t>(buf.encodedSize());
  base::Result<base::Bytes> stored = buf.seal(key.span(), *rand_);
  if (!stored.ok()) return failedSeal(stored.error());
  return SealedBlockResult{plainSize, std::move(*stored)};
}

base::Result<SealedBlockResult> CryptoCommon::sealEncoded(std::span<const uint8_t> encoded,
                                                          const tarncrypto::BlockCryptKey& key) const {
  sealedBlockBuffer buf;
  base::Error err;
  buf.Write(encoded, err);
  if (err) return failedSeal(std::move(err));
  return sealBuffer(buf, key);
}

base::Result<EncryptedBlockResult> CryptoCommon::recordOf(const SealedBlockResult& sealed) const {
  EncryptedBlockResult out{sealed.plainSize, {}};
  // Decoding the stored bytes lets EncryptBlock share SealBlock's path. On failure `out` is
  // dropped for a fresh result with plainSize -1.
  if (base::Error err = codec_->Decode(sealed.stored.span(), &out.block)) return failedBlock(std::move(err));
  return out;
}

base::Result<base::Bytes> CryptoCommon::openBlock(const EncryptedBlock& sealed,
                                                  const tarncrypto::BlockCryptKey& key) const {
  return decryptData(sealed, key.span());
}

base::Result<EncryptedTLFCryptKeys> CryptoCommon::EncryptTLFCryptKeys(
    const std::vector<tarncrypto::TLFCryptKey>& old_keys, const tarncrypto::TLFCryptKey& current) const {
  // The whole list is one record under the current key, so whoever holds that key recovers the
  // older ones with a single opening.
  TARN_ASSIGN_OR_RETURN(encryptedData sealed, sealRecord(old_keys, current.span()));
  return EncryptedTLFCryptKeys::From(std::move(sealed));
}

base::Result<std::vector<tarncrypto::TLFCryptKey>> CryptoCommon::DecryptTLFCryptKeys(
    const EncryptedTLFCryptKeys& sealed, const tarncrypto::TLFCryptKey& current) const {
  std::vector<tarncrypto::TLFCryptKey> keys;
  TARN_RETURN_IF_ERROR(openRecord(encryptedData::From(sealed), current.span(), &keys));
  return keys;
}

base::Result<EncryptedTLFCryptKeyClientHalf> CryptoCommon::EncryptTLFCryptKeyClientHalf(
    const tarncrypto::TLFEphemeralPrivateKey& private_key, const tarncrypto::CryptPublicKey& device,
    const tarncrypto::TLFCryptKeyClientHalf& client_half) const {
  std::array<uint8_t, kNonceSize> nonce{};
  // Each box gets a new nonce, returned beside the sealed bytes because opening needs the same
  // one.
  TARN_RETURN_IF_ERROR(tarncrypto::RandRead(nonce, *rand_));
  base::Result<std::shared_ptr<libob::GenericKey>> key = libob::ImportKeypairFromKID(device.KID());
  if (!key.ok()) return base::Wrap(key.error());
  // A key ID may name another kind of key, such as a signing key, which imports without error but
  // can't be boxed to. The cast gives null for it.
  const auto* dh = dynamic_cast<const libob::NaclDHKeyPair*>(key->get());
  if (dh == nullptr) return base::Wrap(libob::KeyCannotEncryptError());
  base::Result<base::Bytes> sealed = nacl::BoxSeal(client_half.span(), nonce, dh->Public, private_key.span());
  if (!sealed.ok()) return base::Wrap(sealed.error());
  return EncryptedTLFCryptKeyClientHalf{EncryptionSecretbox, std::move(*sealed),
                                                    base::Bytes(nonce.data(), nonce.size())};
}

base::Result<EncryptedMerkleLeaf> CryptoCommon::boxMerkleLeaf(
    const base::Bytes& encoded, const tarncrypto::TLFPublicKey& public_key,
    std::span<const uint8_t, kNonceSize> nonce,
    const tarncrypto::TLFEphemeralPrivateKey& private_key) const {
  // The nonce isn't kept in the leaf: the caller must give the same one to open it, and must not
  // use it for a second leaf under the same keys.
  base::Result<base::Bytes> sealed = nacl::BoxSeal(encoded.span(), nonce, public_key.span(), private_key.span());
  if (!sealed.ok()) return base::Wrap(sealed.error());
  return EncryptedMerkleLeaf{EncryptionSecretbox, std::move(*sealed)};
}

base::Result<base::Bytes> CryptoCommon::openMerkleLeaf(const EncryptedMerkleLeaf& sealed,
                                                       const tarncrypto::TLFPrivateKey& private_key,
                                                       std::span<const uint8_t, kNonceSize> nonce,
                                                       const tarncrypto::TLFEphemeralPublicKey& ephemeral) const {
  // Checked before opening, so that an unknown version is told apart from a wrong key.
  if (sealed.Version != EncryptionSecretbox)
    return base::Wrap(UnknownEncryptionVer(sealed.Version));
  // The folder's private key and the ephemeral public key agree on the same secret that boxing
  // derived from the opposite halves.
  std::optional<base::Bytes> opened =
      nacl::BoxOpen(sealed.EncryptedData.span(), nonce, ephemeral.span(), private_key.span());
  if (!opened) return base::Wrap(libob::DecryptionError());
  return std::move(*opened);
}

base::Result<tarnhash::HMAC> CryptoCommon::GetTLFCryptKeyServerHalfID(
    const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& device,
    const tarncrypto::TLFCryptKeyServerHalf& server_half) const {
  // The half is the HMAC's key and the user and device its message, so one half gives different
  // IDs for different devices.
  return tarnhash::DefaultHMAC(server_half.span(), ServerHalfIDData(user, device).span());
}

base::Error CryptoCommon::VerifyTLFCryptKeyServerHalfID(const tarnhash::HMAC& id, const oxbeam1::UID& user,
                                                        const tarncrypto::CryptPublicKey& device,
                                                        const tarncrypto::TLFCryptKeyServerHalf& server_half) const {
  return id.Verify(server_half.span(), ServerHalfIDData(user, device).span());
}

}  // namespace libtarn
