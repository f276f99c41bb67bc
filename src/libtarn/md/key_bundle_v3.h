// The version-3 key bundles: one writer and one reader bundle per revision,
// stored beside the revisions and named in them by the hashes of their
// encodings. Only the latest key generation has per-device entries; the
// writer bundle carries the crypt keys of every earlier generation,
// encrypted with the current one. Every entry's ephemeral index points into
// the list of the bundle that holds it.
//
// Bundles are values. The key-bundle cache hands out shared ones, which are
// deep-copied before they are changed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libtarn/data/encrypted_data.h"
#include "libtarn/md/key_bundle.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"
#include "tarnhash/hash_holder.h"

namespace libtarn {

class TLFWriterKeyBundleV3 {
 public:
  // Never empty in a bundle that is stored.
  UserDeviceKeyInfoMapV3 Keys;
  tarncrypto::TLFPublicKey TLFPublicKey;
  tarncrypto::TLFEphemeralPublicKeys TLFEphemeralPublicKeys;
  // Generations 1 to n-1, encrypted with generation n's crypt key; empty at 1.
  EncryptedTLFCryptKeys EncryptedHistoricTLFCryptKeys;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(TLFWriterKeyBundleV3,
      TARN_CODEC_FIELD(Keys, "wKeys"),
      TARN_CODEC_FIELD(TLFPublicKey, "pubKey"),
      TARN_CODEC_FIELD(TLFEphemeralPublicKeys, "ePubKey"),
      TARN_CODEC_FIELD(EncryptedHistoricTLFCryptKeys, "oldKeys"),
      TARN_CODEC_EMBED(unknown));

  bool IsWriter(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const;
  // Refuses a bundle without keys.
  base::Result<TLFWriterKeyBundleV3> DeepCopy(const tarncodec::Codec& codec) const;
  // The estimate of the key-bundle cache.
  int64_t Size() const;
};

class TLFReaderKeyBundleV3 {
 public:
  UserDeviceKeyInfoMapV3 Keys;
  tarncrypto::TLFEphemeralPublicKeys TLFEphemeralPublicKeys;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(TLFReaderKeyBundleV3,
      TARN_CODEC_FIELD(Keys, "rKeys", codec::kOmitEmpty),
      TARN_CODEC_FIELD(TLFEphemeralPublicKeys, "rEPubKey", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknown));

  bool IsReader(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const;
  base::Result<TLFReaderKeyBundleV3> DeepCopy(const tarncodec::Codec& codec) const;
  int64_t Size() const;
};

// The default hash of a bundle's encoding; empty for no bundle.
class TLFWriterKeyBundleID : public tarnhash::HashHolder<TLFWriterKeyBundleID> {
 public:
  using HashHolder::HashHolder;
  bool IsNil() const { return empty(); }
};

class TLFReaderKeyBundleID : public tarnhash::HashHolder<TLFReaderKeyBundleID> {
 public:
  using HashHolder::HashHolder;
  bool IsNil() const { return empty(); }
};

base::Result<TLFWriterKeyBundleID> MakeTLFWriterKeyBundleID(const CryptoCommon& crypto,
                                                            const TLFWriterKeyBundleV3& wkb);
base::Result<TLFReaderKeyBundleID> MakeTLFReaderKeyBundleID(const CryptoCommon& crypto,
                                                            const TLFReaderKeyBundleV3& rkb);

// "Expected WKB ID %s, got %s" (expected, computed) unless the bundle
// hashes to `expected`; checkRKBID the same for reader bundles.
base::Error checkWKBID(const CryptoCommon& crypto, const TLFWriterKeyBundleID& expected,
                       const TLFWriterKeyBundleV3& wkb);
base::Error checkRKBID(const CryptoCommon& crypto, const TLFReaderKeyBundleID& expected,
                       const TLFReaderKeyBundleV3& rkb);

// One bundle per file, as the local servers and the journal keep them.
base::Result<TLFWriterKeyBundleV3> DeserializeTLFWriterKeyBundleV3(const tarncodec::Codec& codec,
                                                                   std::string_view path);
base::Result<TLFReaderKeyBundleV3> DeserializeTLFReaderKeyBundleV3(const tarncodec::Codec& codec,
                                                                   std::string_view path);
// The writer bundle from the bytes of its file.
base::Result<TLFWriterKeyBundleV3> DecodeTLFWriterKeyBundleV3(const tarncodec::Codec& codec,
                                                              std::span<const uint8_t> bytes);

}  // namespace libtarn
