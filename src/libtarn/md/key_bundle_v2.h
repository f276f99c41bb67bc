// The version-2 key bundles, carried inside every version-2 revision: one
// writer and one reader bundle per key generation, oldest first, with
// devices named by their key IDs. An entry's ephemeral index of 0 or more
// points into the writer bundle's list of its generation; a negative index i
// points at position ~i (-1 is 0) of the reader bundle's own list.
//
// The latest generation converts into the two version-3 bundles, which is how
// a folder moves from version 2 to version 3.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libtarn/md/key_bundle.h"
#include "libtarn/md/key_bundle_v3.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"

namespace libtarn {

struct TLFWriterKeyBundleV2 {
  UserDeviceKeyInfoMapV2 WKeys;
  tarncrypto::TLFPublicKey TLFPublicKey;
  // For writers, and for readers keyed together with them.
  tarncrypto::TLFEphemeralPublicKeys TLFEphemeralPublicKeys;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(TLFWriterKeyBundleV2,
      TARN_CODEC_FIELD(WKeys, "WKeys"),
      TARN_CODEC_FIELD(TLFPublicKey, "pubKey"),
      TARN_CODEC_FIELD(TLFEphemeralPublicKeys, "ePubKey"),
      TARN_CODEC_EMBED(unknown));

  bool IsWriter(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const;
};

struct TLFReaderKeyBundleV2 {
  UserDeviceKeyInfoMapV2 RKeys;
  // Added by rekeys that only readers made.
  tarncrypto::TLFEphemeralPublicKeys TLFReaderEphemeralPublicKeys;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(TLFReaderKeyBundleV2,
      TARN_CODEC_FIELD(RKeys, "RKeys"),
      TARN_CODEC_FIELD(TLFReaderEphemeralPublicKeys, "readerEPubKey", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknown));

  bool IsReader(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const;
};

// The crypt keys of every generation, oldest first.
using keyGetterFunc = std::function<base::Result<std::vector<tarncrypto::TLFCryptKey>>()>;

struct writerKeyBundleConversion {
  TLFWriterKeyBundleV2 latestV2;
  TLFWriterKeyBundleV3 v3;
};

// Element i is generation i + 1.
struct TLFWriterKeyGenerationsV2 : std::vector<TLFWriterKeyBundleV2> {
  using vector::vector;
  KeyGen LatestKeyGeneration() const { return static_cast<KeyGen>(size()); }
  // By the latest generation; false without one.
  bool IsWriter(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const;
  // The latest generation as a version-3 writer bundle, with every older
  // crypt key (from `getKeys`, called only when there are several) encrypted
  // under the latest one.
  base::Result<writerKeyBundleConversion> ToTLFWriterKeyBundleV3(const tarncodec::Codec& codec,
                                                                 const CryptoCommon& crypto,
                                                                 const keyGetterFunc& getKeys) const;
};

struct TLFReaderKeyGenerationsV2 : std::vector<TLFReaderKeyBundleV2> {
  using vector::vector;
  KeyGen LatestKeyGeneration() const { return static_cast<KeyGen>(size()); }
  bool IsReader(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const;
  // The latest generation as a version-3 reader bundle, whose entries all
  // point into its own list.
  base::Result<TLFReaderKeyBundleV3> ToTLFReaderKeyBundleV3(const tarncodec::Codec& codec,
                                                            const TLFWriterKeyBundleV2& latestWriterBundle) const;
};

enum class ePubKeyLocationV2 : int32_t {
  writerEPubKeys = 1,
  readerEPubKeys = 2,
};
// "writerEPubKeys", "readerEPubKeys", otherwise "ePubKeyLocationV2(%d)".
std::string String(ePubKeyLocationV2 l);
void FormatValue(std::string& out, ePubKeyLocationV2 l, const base::FormatSpec& spec);

struct ePubKeyInfoV2 {
  ePubKeyLocationV2 location{};
  int64_t index = 0;
  tarncrypto::TLFEphemeralPublicKey key;
};

// The ephemeral key that boxed an entry of one generation.
base::Result<ePubKeyInfoV2> getEphemeralPublicKeyInfoV2(const TLFCryptKeyInfo& info,
                                                        const TLFWriterKeyBundleV2& wkb,
                                                        const TLFReaderKeyBundleV2& rkb);

}  // namespace libtarn
