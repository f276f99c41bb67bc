/*
 * Looks up devices in version-3 key bundles, copies and sizes the bundles, reads them from files
 * or bytes, and hashes them into IDs. Writer bundles read by either route pass through one check
 * that refuses an empty key map, while reader bundles are accepted empty. An ID is recomputed from
 * the bundle on each call, so the ID checks compare an expected ID with what the content hashes to
 * now.
 */
#include "libtarn/md/key_bundle_v3.h"

#include <utility>

#include "base/format.h"
#include "tarncodec/helpers.h"

namespace libtarn {

namespace {

bool HasEntryV3(const UserDeviceKeyInfoMapV3& keys, const oxbeam1::UID& user,
                const tarncrypto::CryptPublicKey& deviceKey) {
  auto devices = keys.find(user);
  // An unknown user ends the test before the iterator is used, since end() must not be
  // dereferenced.
  return devices != keys.end() && devices->second.count(deviceKey) > 0;
}

int64_t EphemeralKeysSize(const tarncrypto::TLFEphemeralPublicKeys& keys) {
  return 36 * static_cast<int64_t>(keys.size());
}

}  // namespace

bool TLFWriterKeyBundleV3::IsWriter(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const {
  return HasEntryV3(Keys, user, deviceKey);
}

base::Result<TLFWriterKeyBundleV3> TLFWriterKeyBundleV3::DeepCopy(const tarncodec::Codec& codec) const {
  if (Keys.empty()) return base::Wrap(base::NewError("Writer key bundle with no keys (DeepCopy)"));
  TLFWriterKeyBundleV3 copy;
  // Going through the codec carries the unknown fields along too, so the copy encodes to the same
  // bytes and keeps the ID.
  TARN_RETURN_IF_ERROR(tarncodec::Update(codec, &copy, *this));
  return copy;
}

int64_t TLFWriterKeyBundleV3::Size() const {
  // The qualifier is needed because the member Size hides the namespace's function of that name.
  // With one ephemeral key and no historic keys the sum is Size(Keys) + 36 + 0 + 56.
  return libtarn::Size(Keys) + EphemeralKeysSize(TLFEphemeralPublicKeys) +
         static_cast<int64_t>(EncryptedHistoricTLFCryptKeys.EncryptedData.size() +
                              EncryptedHistoricTLFCryptKeys.Nonce.size()) +
         56;
}

bool TLFReaderKeyBundleV3::IsReader(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const {
  return HasEntryV3(Keys, user, deviceKey);
}

base::Result<TLFReaderKeyBundleV3> TLFReaderKeyBundleV3::DeepCopy(const tarncodec::Codec& codec) const {
  // No key check as in the writer's copy: a reader bundle may have no keys.
  TLFReaderKeyBundleV3 copy;
  TARN_RETURN_IF_ERROR(tarncodec::Update(codec, &copy, *this));
  return copy;
}

int64_t TLFReaderKeyBundleV3::Size() const {
  return libtarn::Size(Keys) + EphemeralKeysSize(TLFEphemeralPublicKeys) + 12;
}

base::Result<TLFWriterKeyBundleID> MakeTLFWriterKeyBundleID(const CryptoCommon& crypto,
                                                            const TLFWriterKeyBundleV3& wkb) {
  TARN_ASSIGN_OR_RETURN(tarnhash::Hash h, crypto.MakeTLFWriterKeyBundleID(wkb));
  return TLFWriterKeyBundleID(std::move(h));
}

base::Result<TLFReaderKeyBundleID> MakeTLFReaderKeyBundleID(const CryptoCommon& crypto,
                                                            const TLFReaderKeyBundleV3& rkb) {
  TARN_ASSIGN_OR_RETURN(tarnhash::Hash h, crypto.MakeTLFReaderKeyBundleID(rkb));
  return TLFReaderKeyBundleID(std::move(h));
}

namespace {

base::Result<TLFWriterKeyBundleV3> withKeys(TLFWriterKeyBundleV3 wkb) {
  if (wkb.Keys.empty()) {
    return base::Wrap(base::NewError("Writer key bundle with no keys (DeserializeTLFWriterKeyBundleV3)"));
  }
  return wkb;
}

}  // namespace

base::Result<TLFWriterKeyBundleV3> DeserializeTLFWriterKeyBundleV3(const tarncodec::Codec& codec,
                                                                   std::string_view path) {
  TLFWriterKeyBundleV3 wkb;
  TARN_RETURN_IF_ERROR(tarncodec::DeserializeFromFile(codec, path, &wkb));
  // The check has to follow decoding: an encoded empty map, the single byte 80, decodes without
  // error and is refused only here.
  return withKeys(std::move(wkb));
}

base::Result<TLFWriterKeyBundleV3> DecodeTLFWriterKeyBundleV3(const tarncodec::Codec& codec,
                                                              std::span<const uint8_t> bytes) {
  TLFWriterKeyBundleV3 wkb;
  TARN_RETURN_IF_ERROR(codec.Decode(bytes, &wkb));
  return withKeys(std::move(wkb));
}

base::Result<TLFReaderKeyBundleV3> DeserializeTLFReaderKeyBundleV3(const tarncodec::Codec& codec,
                                                                   std::string_view path) {
  TLFReaderKeyBundleV3 rkb;
  TARN_RETURN_IF_ERROR(tarncodec::DeserializeFromFile(codec, path, &rkb));
  return rkb;
}

base::Error checkWKBID(const CryptoCommon& crypto, const TLFWriterKeyBundleID& expected,
                       const TLFWriterKeyBundleV3& wkb) {
  // A failure to hash is returned as its own error and never reported as a mismatch.
  TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleID computed, MakeTLFWriterKeyBundleID(crypto, wkb));
  if (computed == expected) return {};
  return base::Errorf("Expected WKB ID %s, got %s", expected, computed);
}

base::Error checkRKBID(const CryptoCommon& crypto, const TLFReaderKeyBundleID& expected,
                       const TLFReaderKeyBundleV3& rkb) {
  TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleID computed, MakeTLFReaderKeyBundleID(crypto, rkb));
  // A reader bundle without keys still hashes to a real ID, so it does not match the empty ID that
  // stands for no bundle.
  if (computed == expected) return {};
  return base::Errorf("Expected RKB ID %s, got %s", expected, computed);
}

}  // namespace libtarn
