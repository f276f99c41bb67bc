// CryptoCommon: every cryptographic operation of the file system that needs no
// device key. It makes random IDs and keys; seals and opens private metadata,
// blocks and lists of old folder keys with secretbox; boxes client halves to
// devices and merkle leaves to folders; and derives the IDs of key bundles,
// merkle hashes and key-server halves. Records are encoded with the codec
// before sealing or hashing and decoded after opening.
//
// The records of the layers above (blocks, metadata, key bundles, merkle
// leaves) are template parameters: any record the codec can encode will do.
// Hash IDs come back as the Hash (or HMAC) that their ID types hold.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "crypto/entropy/per_thread_source.h"
#include "crypto/entropy/source.h"
#include "libtarn/crypto/padding.h"
#include "libtarn/crypto/seal.h"
#include "libtarn/crypto/sealed_block.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/encrypted_data.h"
#include "libtarn/errors/encryption_errors.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/id.h"
#include "tarnblock/ref_nonce.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"
#include "tarnhash/hash.h"
#include "tarnhash/hmac.h"
#include "tlf/id.h"

namespace libtarn {

struct TLFEphemeralKeys {
  tarncrypto::TLFEphemeralPublicKey Public;
  tarncrypto::TLFEphemeralPrivateKey Private;
};

struct TLFKeys {
  tarncrypto::TLFPublicKey Public;
  tarncrypto::TLFPrivateKey Private;
  tarncrypto::TLFCryptKey CryptKey;
};

struct EncryptedBlockResult {
  int64_t plainSize = -1;  // the encoded block's length; -1 on failure
  EncryptedBlock block;
};

struct SealedBlockResult {
  int64_t plainSize = -1;  // the encoded block's length; -1 on failure
  base::Bytes stored;      // the encoded EncryptedBlock, as it is put
};

class CryptoCommon {
 public:
  // Randomness comes from `rand`, which must outlive this.
  explicit CryptoCommon(std::shared_ptr<const tarncodec::Codec> codec, entropy::Source& rand = entropy::System())
      : codec_(std::move(codec)), rand_(&rand) {}

  const tarncodec::Codec& codec() const { return *codec_; }

  // Random identifiers and keys.
  base::Result<tlf::ID> MakeRandomTlfID(tlf::Type t) const { return tlf::MakeRandomID(t, *rand_); }
  // Neither NullBranchID nor PendingLocalSquashBranchID.
  base::Result<BranchID> MakeRandomBranchID() const;
  // A dirty block's stand-in until readying gives it its own ID: it must not
  // repeat, but needs no secrecy, so it costs no system call.
  base::Result<tarnblock::ID> MakeTemporaryBlockID() const { return tarnblock::MakeTemporaryID(entropy::PerThread()); }
  base::Result<tarnblock::RefNonce> MakeBlockRefNonce() const { return tarnblock::MakeRefNonce(*rand_); }
  base::Result<tarncrypto::TLFCryptKeyServerHalf> MakeRandomTLFCryptKeyServerHalf() const {
    return tarncrypto::MakeRandomTLFCryptKeyServerHalf(*rand_);
  }
  base::Result<tarncrypto::BlockCryptKeyServerHalf> MakeRandomBlockCryptKeyServerHalf() const {
    return tarncrypto::MakeRandomBlockCryptKeyServerHalf(*rand_);
  }
  base::Result<TLFEphemeralKeys> MakeRandomTLFEphemeralKeys() const;
  base::Result<TLFKeys> MakeRandomTLFKeys() const;

  // IDs by hashing the encoded record.
  template <typename RootMetadataSigned>
  base::Result<tarnhash::Hash> MakeMerkleHash(const RootMetadataSigned& md) const {
    return hashOf(md);
  }
  // Refuses a bundle without device keys.
  template <typename TLFWriterKeyBundleV3>
  base::Result<tarnhash::Hash> MakeTLFWriterKeyBundleID(const TLFWriterKeyBundleV3& wkb) const {
    if (wkb.Keys.empty())
      return base::Wrap(base::NewError("Writer key bundle with no keys (MakeTLFWriterKeyBundleID)"));
    return hashOf(wkb);
  }
  template <typename TLFReaderKeyBundleV3>
  base::Result<tarnhash::Hash> MakeTLFReaderKeyBundleID(const TLFReaderKeyBundleV3& rkb) const {
    return hashOf(rkb);
  }

  // Sealing with secretbox.
  template <typename PrivateMetadata>
  base::Result<EncryptedPrivateMetadata> EncryptPrivateMetadata(const PrivateMetadata& pmd,
                                                                            const tarncrypto::TLFCryptKey& key) const {
    TARN_ASSIGN_OR_RETURN(encryptedData sealed, sealRecord(pmd, key.span()));
    return EncryptedPrivateMetadata::From(std::move(sealed));
  }
  // The empty PrivateMetadata comes back with any error.
  template <typename PrivateMetadata>
  base::Result<PrivateMetadata> DecryptPrivateMetadata(const EncryptedPrivateMetadata& sealed,
                                                       const tarncrypto::TLFCryptKey& key) const {
    PrivateMetadata pmd;
    if (base::Error err = openRecord(encryptedData::From(sealed), key.span(), &pmd)) {
      return base::Result<PrivateMetadata>(PrivateMetadata(), err);
    }
    return pmd;
  }

  // The block's stored form: encoded, padded and sealed, and the sealed
  // record encoded, all in one buffer (see sealedBlockBuffer); plainSize is
  // -1 on failure.
  template <typename Block>
  base::Result<SealedBlockResult> SealBlock(const Block& block, const tarncrypto::BlockCryptKey& key) const {
    sealedBlockBuffer buf;
    if (base::Error err = codec_->EncodeTo(block, buf)) return failedSeal(std::move(err));
    return sealBuffer(buf, key);
  }
  // SealBlock for a block of many small fields, such as a directory: its
  // encoding is made as a byte list and handed to the seal in one write,
  // which costs one copy where writing each field to the seal cost a call.
  // The block's last stored size, when it has one, bounds the list's room:
  // a batch of changes rarely grows a directory past it.
  template <typename Block>
  base::Result<SealedBlockResult> SealBlockEncodedFirst(const Block& block,
                                                        const tarncrypto::BlockCryptKey& key) const {
    size_t expected = 0;
    if constexpr (requires { block.GetEncodedSize(); }) expected = block.GetEncodedSize();
    base::Result<base::Bytes> encoded = codec_->Encode(block, expected);
    if (!encoded.ok()) return failedSeal(encoded.error());
    return sealEncoded(encoded->span(), key);
  }
  // The same seal as a record.
  template <typename Block>
  base::Result<EncryptedBlockResult> EncryptBlock(const Block& block, const tarncrypto::BlockCryptKey& key) const {
    base::Result<SealedBlockResult> sealed = SealBlock(block, key);
    if (!sealed.ok()) return failedBlock(sealed.error());
    return recordOf(*sealed);
  }
  // Opens, removes the padding and decodes into `block`, an empty block of the
  // expected kind. A decoding failure is BlockDecodeError.
  template <typename Block>
  base::Error DecryptBlock(const EncryptedBlock& sealed, const tarncrypto::BlockCryptKey& key,
                           Block* block) const {
    TARN_ASSIGN_OR_RETURN(base::Bytes padded, openBlock(sealed, key));
    TARN_ASSIGN_OR_RETURN(std::span<const uint8_t> encoded, depadBlock(padded.span()));
    if (base::Error err = codec_->Decode(encoded, block)) return base::Wrap(BlockDecodeError(err));
    return {};
  }

  base::Result<EncryptedTLFCryptKeys> EncryptTLFCryptKeys(
      const std::vector<tarncrypto::TLFCryptKey>& old_keys, const tarncrypto::TLFCryptKey& current) const;
  base::Result<std::vector<tarncrypto::TLFCryptKey>> DecryptTLFCryptKeys(
      const EncryptedTLFCryptKeys& sealed, const tarncrypto::TLFCryptKey& current) const;

  // Boxing with a Curve25519 agreement.
  base::Result<EncryptedTLFCryptKeyClientHalf> EncryptTLFCryptKeyClientHalf(
      const tarncrypto::TLFEphemeralPrivateKey& private_key, const tarncrypto::CryptPublicKey& device,
      const tarncrypto::TLFCryptKeyClientHalf& client_half) const;

  template <typename MerkleLeaf>
  base::Result<EncryptedMerkleLeaf> EncryptMerkleLeaf(
      const MerkleLeaf& leaf, const tarncrypto::TLFPublicKey& public_key,
      std::span<const uint8_t, kNonceSize> nonce,
      const tarncrypto::TLFEphemeralPrivateKey& private_key) const {
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, encode(leaf));
    return boxMerkleLeaf(encoded, public_key, nonce, private_key);
  }
  template <typename MerkleLeaf>
  base::Result<MerkleLeaf> DecryptMerkleLeaf(const EncryptedMerkleLeaf& sealed,
                                             const tarncrypto::TLFPrivateKey& private_key,
                                             std::span<const uint8_t, kNonceSize> nonce,
                                             const tarncrypto::TLFEphemeralPublicKey& ephemeral) const {
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, openMerkleLeaf(sealed, private_key, nonce, ephemeral));
    MerkleLeaf leaf;
    TARN_RETURN_IF_ERROR(codec_->Decode(encoded.span(), &leaf));
    return leaf;
  }

  // The key-server half's ID: the HMAC, keyed with the half, of the user's
  // and the device key's bytes.
  base::Result<tarnhash::HMAC> GetTLFCryptKeyServerHalfID(const oxbeam1::UID& user,
                                                          const tarncrypto::CryptPublicKey& device,
                                                          const tarncrypto::TLFCryptKeyServerHalf& server_half) const;
  base::Error VerifyTLFCryptKeyServerHalfID(const tarnhash::HMAC& id, const oxbeam1::UID& user,
                                            const tarncrypto::CryptPublicKey& device,
                                            const tarncrypto::TLFCryptKeyServerHalf& server_half) const;

 private:
  template <typename T>
  base::Result<base::Bytes> encode(const T& record) const {
    base::Result<base::Bytes> bytes = codec_->Encode(record);
    if (!bytes.ok()) return bytes.error();
    return bytes;
  }
  template <typename T>
  base::Result<tarnhash::Hash> hashOf(const T& record) const {
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, encode(record));
    return tarnhash::DefaultHash(encoded.span());
  }
  template <typename T>
  base::Result<encryptedData> sealRecord(const T& record, std::span<const uint8_t, 32> key) const {
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, encode(record));
    return encryptData(encoded.span(), key, *rand_);
  }
  template <typename T>
  base::Error openRecord(const encryptedData& sealed, std::span<const uint8_t, 32> key, T* record) const {
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, decryptData(sealed, key));
    return codec_->Decode(encoded.span(), record);
  }

  static base::Result<EncryptedBlockResult> failedBlock(base::Error err) {
    return base::Result<EncryptedBlockResult>(EncryptedBlockResult{}, std::move(err));
  }
  static base::Result<SealedBlockResult> failedSeal(base::Error err) {
    return base::Result<SealedBlockResult>(SealedBlockResult{}, std::move(err));
  }
  base::Result<SealedBlockResult> sealBuffer(sealedBlockBuffer& buf, const tarncrypto::BlockCryptKey& key) const;
  base::Result<SealedBlockResult> sealEncoded(std::span<const uint8_t> encoded,
                                              const tarncrypto::BlockCryptKey& key) const;
  base::Result<EncryptedBlockResult> recordOf(const SealedBlockResult& sealed) const;
  // The padded block, opened.
  base::Result<base::Bytes> openBlock(const EncryptedBlock& sealed, const tarncrypto::BlockCryptKey& key) const;
  base::Result<EncryptedMerkleLeaf> boxMerkleLeaf(
      const base::Bytes& encoded, const tarncrypto::TLFPublicKey& public_key,
      std::span<const uint8_t, kNonceSize> nonce,
      const tarncrypto::TLFEphemeralPrivateKey& private_key) const;
  base::Result<base::Bytes> openMerkleLeaf(const EncryptedMerkleLeaf& sealed,
                                           const tarncrypto::TLFPrivateKey& private_key,
                                           std::span<const uint8_t, kNonceSize> nonce,
                                           const tarncrypto::TLFEphemeralPublicKey& ephemeral) const;

  std::shared_ptr<const tarncodec::Codec> codec_;
  entropy::Source* rand_;
};

}  // namespace libtarn
