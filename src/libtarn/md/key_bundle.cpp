/*
 * Builds, trims and compares the per-device key entries of a folder, and merges the records of
 * what was added or removed. Filling in splits the folder key anew for each device that lacks an
 * entry, keeps the client half in the map and hands back the server half. Removal goes the other
 * way: it erases entries and returns the IDs of their server halves, and those records can then be
 * joined across generations or users. The shared helpers speak in public crypt keys and reach the
 * version's own map key through keyOf and publicKeyOf.
 */
#include "libtarn/md/key_bundle.h"

#include <utility>

#include "base/format.h"
#include "cache/measurable.h"

namespace libtarn {

namespace {

template <typename M>
base::Result<M> MergeUserMaps(const M& a, const M& b, const char* what) {
  M merged = a;
  for (const auto& [uid, value] : b) {
    // emplace does not overwrite, and its false result reveals the duplicate: {u1} with {u2} gives
    // both users, {u1} with {u1} the error. The merge fills a copy, so a failure leaves both
    // inputs as they were.
    if (!merged.emplace(uid, value).second) return base::Errorf("user %s is in both %s", uid, what);
  }
  return merged;
}

}  // namespace

bool DevicePublicKeys::Equals(const DevicePublicKeys& other) const {
  // Map keys are unique, so equal sizes plus each key here being found there prove the same key
  // set without a second pass.
  if (size() != other.size()) return false;
  for (const auto& [key, present] : *this) {
    auto it = other.find(key);
    if (it == other.end() || !it->second) return false;
  }
  return true;
}

bool UserDevicePublicKeys::Equals(const UserDevicePublicKeys& other) const {
  if (size() != other.size()) return false;
  static const DevicePublicKeys kNone;
  for (const auto& [uid, keys] : *this) {
    auto it = other.find(uid);
    if (!keys.Equals(it == other.end() ? kNone : it->second)) return false;
  }
  return true;
}

base::Result<UserDeviceKeyServerHalves> UserDeviceKeyServerHalves::mergeUsers(
    const UserDeviceKeyServerHalves& other) const {
  return MergeUserMaps(*this, other, "UserDeviceKeyServerHalves");
}

base::Result<ServerHalfRemovalInfo> ServerHalfRemovalInfo::mergeUsers(const ServerHalfRemovalInfo& other) const {
  return MergeUserMaps(*this, other, "ServerHalfRemovalInfos");
}

base::Error userServerHalfRemovalInfo::addGeneration(const oxbeam1::UID& uid,
                                                     const userServerHalfRemovalInfo& generation) {
  if (userRemoved != generation.userRemoved) {
    return base::Errorf("userRemoved=%t != generation userRemoved=%t for user %s", userRemoved,
                        generation.userRemoved, uid);
  }
  // With equal counts, finding each of the generation's devices here also proves that no device
  // here is left without a new ID.
  if (deviceServerHalfIDs.size() != generation.deviceServerHalfIDs.size()) {
    return base::Errorf("device count=%d != generation device count=%d for user %s", deviceServerHalfIDs.size(),
                        generation.deviceServerHalfIDs.size(), uid);
  }
  // All devices must hold the same number of IDs before the merge, since each earlier generation
  // gave them one apiece. Two devices with 2 IDs each set the expected length to 2 and end with 3;
  // lengths of 2 and 1 are an error. IDs are appended as the loop runs, so after an error the
  // record may be partly merged.
  size_t expectedLen = 0;
  bool first = true;
  for (const auto& [key, ids] : generation.deviceServerHalfIDs) {
    auto it = deviceServerHalfIDs.find(key);
    const size_t len = it == deviceServerHalfIDs.end() ? 0 : it->second.size();
    if (first) {
      expectedLen = len;
      first = false;
    } else if (len != expectedLen) {
      return base::Errorf("expected %d keys, got %d for user %s and device %s", expectedLen, len, uid, key);
    }
    if (ids.size() != 1) {
      return base::Errorf("expected exactly one key, got %d for user %s and device %s", ids.size(), uid, key);
    }
    // A missing device counted as 0 keys above. If it comes first, it sets the expected length to
    // 0 and gets this far; after devices that hold keys, it has already failed the length test.
    if (it == deviceServerHalfIDs.end()) {
      return base::Errorf("no generation info for user %s and device %s", uid, key);
    }
    it->second.push_back(ids.front());
  }
  return {};
}

base::Error ServerHalfRemovalInfo::addGeneration(const ServerHalfRemovalInfo& generation) {
  // The generations must cover the same users: equal counts and a successful find for each user
  // rule out extras on either side.
  if (size() != generation.size()) {
    return base::Errorf("user count=%d != generation user count=%d", size(), generation.size());
  }
  for (const auto& [uid, info] : generation) {
    auto it = find(uid);
    if (it == end()) return base::Errorf("no generation info for user %s", uid);
    TARN_RETURN_IF_ERROR(it->second.addGeneration(uid, info));
  }
  return {};
}

base::Result<splitTLFCryptKeyResult> splitTLFCryptKey(const CryptoCommon& crypto, const oxbeam1::UID& uid,
                                                      const tarncrypto::TLFCryptKey& tlfCryptKey,
                                                      const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
                                                      int64_t ePubIndex, const tarncrypto::CryptPublicKey& pubKey) {
  // Every call draws a new random server half, so devices given the same folder key still get
  // different halves. The server half leaves only through the result's separate field; the entry
  // meant for the bundle carries just its ID, which is derived from the user, the device key and
  // the half.
  TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKeyServerHalf serverHalf, crypto.MakeRandomTLFCryptKeyServerHalf());
  tarncrypto::TLFCryptKeyClientHalf clientHalf = tarncrypto::MaskTLFCryptKey(serverHalf, tlfCryptKey);
  splitTLFCryptKeyResult out;
  TARN_ASSIGN_OR_RETURN(out.info.ClientHalf, crypto.EncryptTLFCryptKeyClientHalf(ePrivKey, pubKey, clientHalf));
  TARN_ASSIGN_OR_RETURN(out.info.ServerHalfID.ID, crypto.GetTLFCryptKeyServerHalfID(uid, pubKey, serverHalf));
  out.info.EPubKeyIndex = ePubIndex;
  out.serverHalf = serverHalf;
  return out;
}

// Version 2 has to convert between key ID and public key, while the version-3 pair below returns
// its argument. The two directions must undo each other, or removeDevicesNotIn would fail to
// recognise wanted devices and drop them.
template <>
oxbeam1::KID DeviceKeyInfoMapV2::keyOf(const tarncrypto::CryptPublicKey& k) {
  return k.KID();
}
template <>
tarncrypto::CryptPublicKey DeviceKeyInfoMapV2::publicKeyOf(const oxbeam1::KID& k) {
  return tarncrypto::MakeCryptPublicKey(k);
}
template <>
tarncrypto::CryptPublicKey DeviceKeyInfoMapV3::keyOf(const tarncrypto::CryptPublicKey& k) {
  return k;
}
template <>
tarncrypto::CryptPublicKey DeviceKeyInfoMapV3::publicKeyOf(const tarncrypto::CryptPublicKey& k) {
  return k;
}

template <typename DeviceKey, typename Less>
base::Result<DeviceKeyServerHalves> DeviceKeyInfoMap<DeviceKey, Less>::fillInDeviceInfos(
    const CryptoCommon& crypto, const oxbeam1::UID& uid, const tarncrypto::TLFCryptKey& tlfCryptKey,
    const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, int64_t ePubIndex, const DevicePublicKeys& publicKeys) {
  DeviceKeyServerHalves serverHalves;
  for (const auto& [pubKey, wanted] : publicKeys) {
    DeviceKey key = keyOf(pubKey);
    // Makes a repeated fill harmless: a device that already has an entry keeps its client half and
    // index, and no server half is returned for it.
    if (this->count(key) > 0) continue;
    TARN_ASSIGN_OR_RETURN(splitTLFCryptKeyResult split,
                          splitTLFCryptKey(crypto, uid, tlfCryptKey, ePrivKey, ePubIndex, pubKey));
    this->emplace(std::move(key), std::move(split.info));
    // Keyed by the public key, not by the map's own key, so the result has one type for both
    // bundle versions.
    serverHalves.emplace(pubKey, split.serverHalf);
  }
  return serverHalves;
}

template <typename DeviceKey, typename Less>
DevicePublicKeys DeviceKeyInfoMap<DeviceKey, Less>::toPublicKeys() const {
  DevicePublicKeys keys;
  for (const auto& [key, info] : *this) keys.emplace(publicKeyOf(key), true);
  return keys;
}

template <typename DeviceMap>
base::Result<UserDeviceKeyServerHalves> UserDeviceKeyInfoMap<DeviceMap>::fillInUserInfos(
    const CryptoCommon& crypto, int64_t newIndex, const UserDevicePublicKeys& updatedUserKeys,
    const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const tarncrypto::TLFCryptKey& tlfCryptKey) {
  UserDeviceKeyServerHalves serverHalves;
  for (const auto& [uid, keys] : updatedUserKeys) {
    // Indexing creates the device map, so a user wanted with no devices still ends up in the
    // bundle with an empty one.
    DeviceMap& devices = (*this)[uid];
    TARN_ASSIGN_OR_RETURN(DeviceKeyServerHalves halves,
                          devices.fillInDeviceInfos(crypto, uid, tlfCryptKey, ePrivKey, newIndex, keys));
    if (!halves.empty()) serverHalves.emplace(uid, std::move(halves));
  }
  return serverHalves;
}

template <typename DeviceMap>
ServerHalfRemovalInfo UserDeviceKeyInfoMap<DeviceMap>::removeDevicesNotIn(
    const UserDevicePublicKeys& updatedUserKeys) {
  ServerHalfRemovalInfo removal;
  // With wanted {u1: {d1}}, a bundle {u1: {d1, d2}, u2: {d3}} shrinks to {u1: {d1}}. The result
  // lists d2 for u1 with userRemoved false, and d3 for u2 with userRemoved true. Each listed
  // device gets exactly one ID, which addGeneration relies on.
  for (auto user = this->begin(); user != this->end();) {
    const oxbeam1::UID& uid = user->first;
    DeviceMap& devices = user->second;
    auto wanted = updatedUserKeys.find(uid);
    if (wanted == updatedUserKeys.end()) {
      userServerHalfRemovalInfo& info = removal[uid];
      info.userRemoved = true;
      for (const auto& [key, entry] : devices) {
        info.deviceServerHalfIDs[DeviceMap::publicKeyOf(key)].push_back(entry.ServerHalfID);
      }
      // erase returns the next position, so the loop must not advance again. The uid and devices
      // references die here, which is why the IDs are collected first.
      user = this->erase(user);
      continue;
    }
    deviceServerHalfRemovalInfo removed;
    for (auto device = devices.begin(); device != devices.end();) {
      tarncrypto::CryptPublicKey pubKey = DeviceMap::publicKeyOf(device->first);
      if (wanted->second.count(pubKey) > 0) {
        ++device;
        continue;
      }
      removed[pubKey].push_back(device->second.ServerHalfID);
      device = devices.erase(device);
    }
    // A user who loses no device gets no record. One wanted with an empty device set loses all
    // devices but stays in the bundle, and is not marked as removed.
    if (!removed.empty()) removal[uid] = userServerHalfRemovalInfo{false, std::move(removed)};
    ++user;
  }
  return removal;
}

template <typename DeviceMap>
UserDevicePublicKeys UserDeviceKeyInfoMap<DeviceMap>::toPublicKeys() const {
  UserDevicePublicKeys keys;
  for (const auto& [uid, devices] : *this) keys.emplace(uid, devices.toPublicKeys());
  return keys;
}

// The template bodies live in this file and the header declares these instantiations extern, so a
// new map type needs a line here too. They must follow the member definitions, as only members
// already defined are instantiated.
template struct DeviceKeyInfoMap<oxbeam1::KID, std::less<>>;
template struct DeviceKeyInfoMap<tarncrypto::CryptPublicKey, ByKeyID>;
template struct UserDeviceKeyInfoMap<DeviceKeyInfoMapV2>;
template struct UserDeviceKeyInfoMap<DeviceKeyInfoMapV3>;

int64_t Size(const DeviceKeyInfoMapV3& m) {
  // The helper accounts for the fixed part per entry; the loop adds what varies in length.
  int64_t size = cache::StaticSizeOfMapWithSize(8, 44, static_cast<int64_t>(m.size()));
  for (const auto& [key, info] : m) {
    size += static_cast<int64_t>(key.String().size() + info.ServerHalfID.String().size() +
                                 info.ClientHalf.EncryptedData.size() + info.ClientHalf.Nonce.size());
  }
  return size;
}

int64_t Size(const UserDeviceKeyInfoMapV3& m) {
  int64_t size = cache::StaticSizeOfMapWithSize(4, 4, static_cast<int64_t>(m.size()));
  // The nested call counts each device map in full, so the 4 bytes per value above stand only for
  // the outer map's slot.
  for (const auto& [uid, devices] : m) size += static_cast<int64_t>(uid.String().size()) + Size(devices);
  return size;
}

}  // namespace libtarn
