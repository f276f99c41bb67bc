/*
 * Answers whether a device belongs to the latest version-2 key generation and converts that
 * generation into the version-3 writer and reader bundles. Reader entries may refer to ephemeral
 * keys in the writer bundle, so the reader conversion needs the writer bundle of the same
 * generation; the writer conversion returns its own as latestV2. Both conversions fail when there
 * are no generations, and both re-key the entries from key IDs to public keys.
 */
#include "libtarn/md/key_bundle_v2.h"

#include <map>
#include <utility>

#include "tarncodec/helpers.h"

namespace libtarn {

namespace {

// A user who is listed without devices has no entry, and the lookup adds nothing to the map.
bool HasEntry(const UserDeviceKeyInfoMapV2& keys, const oxbeam1::UID& user,
              const tarncrypto::CryptPublicKey& deviceKey) {
  auto devices = keys.find(user);
  return devices != keys.end() && devices->second.count(deviceKey.KID()) > 0;
}

base::Error NoGenerations() { return base::NewError("No key generations to convert"); }

}  // namespace

bool TLFWriterKeyBundleV2::IsWriter(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const {
  return HasEntry(WKeys, user, deviceKey);
}

bool TLFReaderKeyBundleV2::IsReader(const oxbeam1::UID& user, const tarncrypto::CryptPublicKey& deviceKey) const {
  return HasEntry(RKeys, user, deviceKey);
}

bool TLFWriterKeyGenerationsV2::IsWriter(const oxbeam1::UID& user,
                                         const tarncrypto::CryptPublicKey& deviceKey) const {
  // The emptiness check must come first, because back() on an empty vector is undefined. Presence
  // in an older generation doesn't count.
  return !empty() && back().IsWriter(user, deviceKey);
}

bool TLFReaderKeyGenerationsV2::IsReader(const oxbeam1::UID& user,
                                         const tarncrypto::CryptPublicKey& deviceKey) const {
  return !empty() && back().IsReader(user, deviceKey);
}

std::string String(ePubKeyLocationV2 l) {
  switch (l) {
    case ePubKeyLocationV2::writerEPubKeys: return "writerEPubKeys";
    case ePubKeyLocationV2::readerEPubKeys: return "readerEPubKeys";
  }
  // Reached only for a value outside the enumerators, which a cast can produce.
  return base::Format("ePubKeyLocationV2(%d)", static_cast<int32_t>(l));
}

// Lets the error messages below print a location by name with %s, while %d gives its number.
void FormatValue(std::string& out, ePubKeyLocationV2 l, const base::FormatSpec& spec) {
  if (spec.verb == 'd') return base::AppendValue(out, static_cast<int32_t>(l), spec);
  base::AppendValue(out, String(l), spec);
}

base::Result<ePubKeyInfoV2> getEphemeralPublicKeyInfoV2(const TLFCryptKeyInfo& info,
                                                        const TLFWriterKeyBundleV2& wkb,
                                                        const TLFReaderKeyBundleV2& rkb) {
  ePubKeyInfoV2 out;
  const tarncrypto::TLFEphemeralPublicKeys* keys;
  if (info.EPubKeyIndex >= 0) {
    out.location = ePubKeyLocationV2::writerEPubKeys;
    out.index = info.EPubKeyIndex;
    keys = &wkb.TLFEphemeralPublicKeys;
  } else {
    out.location = ePubKeyLocationV2::readerEPubKeys;
    out.index = ~info.EPubKeyIndex;  // never overflows, unlike the negation
    keys = &rkb.TLFReaderEphemeralPublicKeys;
  }
  // Both branches leave the index at 0 or more, so only the upper bound needs a check. With one
  // reader key, -1 becomes 0 and passes, while -2 becomes 1 and fails.
  if (out.index >= static_cast<int64_t>(keys->size())) {
    return base::Errorf("Invalid key in %s with index %d >= %d", out.location, out.index, keys->size());
  }
  out.key = (*keys)[static_cast<size_t>(out.index)];
  return out;
}

base::Result<writerKeyBundleConversion> TLFWriterKeyGenerationsV2::ToTLFWriterKeyBundleV3(
    const tarncodec::Codec& codec, const CryptoCommon& crypto, const keyGetterFunc& getKeys) const {
  if (empty()) return NoGenerations();
  const TLFWriterKeyBundleV2& latest = back();
  writerKeyBundleConversion out;
  for (const auto& [uid, devices] : latest.WKeys) {
    // Looked up before the device loop, so a writer without devices keeps an empty entry in the
    // new bundle.
    DeviceKeyInfoMapV3& converted = out.v3.Keys[uid];
    for (const auto& [kid, info] : devices) {
      // A negative index refers to the reader bundle's list, which this conversion is not given.
      if (info.EPubKeyIndex < 0) {
        return base::Errorf("Writer key with index %d for user=%s, kid=%s not handled yet", info.EPubKeyIndex, uid,
                            kid);
      }
      if (info.EPubKeyIndex >= static_cast<int64_t>(latest.TLFEphemeralPublicKeys.size())) {
        return base::Errorf("Invalid writer key index %d for user=%s, kid=%s", info.EPubKeyIndex, uid, kid);
      }
      TLFCryptKeyInfo copy;
      TARN_RETURN_IF_ERROR(tarncodec::Update(codec, &copy, info));
      converted.emplace(tarncrypto::MakeCryptPublicKey(kid), std::move(copy));
    }
  }
  out.v3.TLFPublicKey = latest.TLFPublicKey;
  // The list is copied in the same order, so the entries' indexes stay valid unchanged.
  out.v3.TLFEphemeralPublicKeys = latest.TLFEphemeralPublicKeys;
  if (size() > 1) {
    TARN_ASSIGN_OR_RETURN(std::vector<tarncrypto::TLFCryptKey> keys, getKeys());
    // A wrong count would leave the sealed history out of step with the generations. Since size()
    // is at least 2 here, the check also guarantees that back() below has an element.
    if (keys.size() != size()) return base::Errorf("expected %d keys, found %d", size(), keys.size());
    tarncrypto::TLFCryptKey current = keys.back();
    // Only the older keys are sealed: [k1 k2 k3] becomes [k1 k2], encrypted under k3.
    keys.pop_back();
    TARN_ASSIGN_OR_RETURN(out.v3.EncryptedHistoricTLFCryptKeys, crypto.EncryptTLFCryptKeys(keys, current));
  }
  out.latestV2 = latest;
  return out;
}

// The new list starts as the reader bundle's own, so its positions stay as they are, and each
// writer key in use is appended once. With own list [r0] and entries -1, 2 and 2, the list becomes
// [r0 w2] and the indexes 0, 1 and 1.
base::Result<TLFReaderKeyBundleV3> TLFReaderKeyGenerationsV2::ToTLFReaderKeyBundleV3(
    const tarncodec::Codec& codec, const TLFWriterKeyBundleV2& latestWriterBundle) const {
  if (empty()) return NoGenerations();
  const TLFReaderKeyBundleV2& latest = back();
  TLFReaderKeyBundleV3 out;
  out.TLFEphemeralPublicKeys = latest.TLFReaderEphemeralPublicKeys;
  // Writer-list positions already appended to the reader list.
  std::map<int64_t, int64_t> moved;
  for (const auto& [uid, devices] : latest.RKeys) {
    DeviceKeyInfoMapV3& converted = out.Keys[uid];
    for (const auto& [kid, info] : devices) {
      TLFCryptKeyInfo copy;
      TARN_RETURN_IF_ERROR(tarncodec::Update(codec, &copy, info));
      // Indexes are checked against the original list, not the growing one in `out`, where a bad
      // reader index could land on an appended writer key.
      TARN_ASSIGN_OR_RETURN(ePubKeyInfoV2 where, getEphemeralPublicKeyInfoV2(info, latestWriterBundle, latest));
      int64_t index;
      switch (where.location) {
        case ePubKeyLocationV2::writerEPubKeys: {
          // The size is read before the push, so it is the position that the key is about to take.
          // If the writer key was moved earlier, emplace changes nothing and `it` holds its
          // existing position.
          auto [it, added] = moved.emplace(where.index, static_cast<int64_t>(out.TLFEphemeralPublicKeys.size()));
          if (added) out.TLFEphemeralPublicKeys.push_back(where.key);
          index = it->second;
          break;
        }
        case ePubKeyLocationV2::readerEPubKeys:
          index = where.index;
          break;
        default:
          return base::Errorf("Unknown key location %s", where.location);
      }
      // The copy still carries the version-2 index, which would be wrong in the new list.
      copy.EPubKeyIndex = index;
      converted.emplace(tarncrypto::MakeCryptPublicKey(kid), std::move(copy));
    }
  }
  return out;
}

}  // namespace libtarn
