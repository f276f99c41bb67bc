// The sealed records of the file system. Private metadata, blocks, lists of
// old folder keys and boxed client halves all travel as the same three-key
// map; each has its own type so that one never passes for another.
//
//   "v"  the encryption version, always 1 (secretbox and box alike)
//   "e"  the sealed bytes: the 16-byte authenticator and the ciphertext
//   "n"  the 24-byte nonce
//
// An encrypted merkle leaf is the array [version, sealed bytes]; its nonce is
// kept elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "base/nullable.h"
#include "codec/record.h"

namespace libtarn {

enum EncryptionVer : int32_t {
  EncryptionSecretbox = 1,
};

// "EncryptionSecretbox" for 1, otherwise "EncryptionVer(%d)".
std::string String(EncryptionVer v);

// "EncryptedData{}" when every field is zero or empty, otherwise
// "%s{data=%s, nonce=%s}" with the version's text and lower-case hex.
std::string EncryptedDataString(EncryptionVer v, const base::Bytes& data, const base::Bytes& nonce);

template <typename Kind>
struct EncryptedDataOf {
  EncryptionVer Version{};
  base::Bytes EncryptedData;
  base::Bytes Nonce;

  TARN_CODEC_RECORD(EncryptedDataOf,
                    TARN_CODEC_FIELD(Version, "v"),
                    TARN_CODEC_FIELD(EncryptedData, "e"),
                    TARN_CODEC_FIELD(Nonce, "n"));

  // The same sealed bytes under another kind.
  template <typename Other>
  static EncryptedDataOf From(EncryptedDataOf<Other> other) {
    return {other.Version, std::move(other.EncryptedData), std::move(other.Nonce)};
  }

  // 12 plus the lengths of the sealed bytes and the nonce.
  int32_t Size() const { return static_cast<int32_t>(12 + EncryptedData.size() + Nonce.size()); }
  std::string String() const { return EncryptedDataString(Version, EncryptedData, Nonce); }

  friend bool operator==(const EncryptedDataOf&, const EncryptedDataOf&) = default;
};

struct SealedBytesKind;
struct PrivateMetadataKind;
struct BlockKind;
struct TLFCryptKeysKind;
struct TLFCryptKeyClientHalfKind;

using encryptedData = EncryptedDataOf<SealedBytesKind>;
using EncryptedPrivateMetadata = EncryptedDataOf<PrivateMetadataKind>;
using EncryptedBlock = EncryptedDataOf<BlockKind>;
using EncryptedTLFCryptKeys = EncryptedDataOf<TLFCryptKeysKind>;
using EncryptedTLFCryptKeyClientHalf = EncryptedDataOf<TLFCryptKeyClientHalfKind>;

struct EncryptedMerkleLeaf {
  EncryptionVer Version{};
  base::Bytes EncryptedData;

  TARN_CODEC_RECORD(EncryptedMerkleLeaf,
                    TARN_CODEC_OPTIONS(codec::kToArray),
                    TARN_CODEC_FIELD(Version, "Version"),
                    TARN_CODEC_FIELD(EncryptedData, "EncryptedData"));

  friend bool operator==(const EncryptedMerkleLeaf&, const EncryptedMerkleLeaf&) = default;
};

}  // namespace libtarn
