// The per-device key entries of a folder's key bundles, and the maps that
// carry device keys and server halves between the bundles and a rekey.
//
// A folder crypt key K of one generation is split for every device into a
// random server half S, which the key server files under an ID, and a client
// half K ^ S, boxed to the device's public crypt key and kept in the bundle.
// Version-2 bundles name devices by their key IDs, version-3 bundles by their
// public crypt keys; the device maps of both versions share their helpers.
//
// The maps are values owned by whoever built them and are not locked.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/encrypted_data.h"
#include "libtarn/data/session_info.h"
#include "libtarn/kmd/server_half_id.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"

namespace libtarn {

// One device's entry for one key generation.
struct TLFCryptKeyInfo {
  // Boxed with the folder's ephemeral private key to the device.
  EncryptedTLFCryptKeyClientHalf ClientHalf;
  TLFCryptKeyServerHalfID ServerHalfID;
  // Which ephemeral public key boxed it; how it is read depends on the
  // bundle version.
  int64_t EPubKeyIndex = 0;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(TLFCryptKeyInfo,
      TARN_CODEC_FIELD(ClientHalf, "ClientHalf"),
      TARN_CODEC_FIELD(ServerHalfID, "ServerHalfID"),
      TARN_CODEC_FIELD(EPubKeyIndex, "i", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknown));
};

// Device sets, never encoded: every key maps to true.
struct DevicePublicKeys : std::map<tarncrypto::CryptPublicKey, bool, ByKeyID> {
  using map::map;
  bool Equals(const DevicePublicKeys& other) const;
};

struct UserDevicePublicKeys : std::map<oxbeam1::UID, DevicePublicKeys> {
  using map::map;
  // A user missing on one side compares as an empty set.
  bool Equals(const UserDevicePublicKeys& other) const;
};

// The server halves a rekey uploads.
struct DeviceKeyServerHalves : std::map<tarncrypto::CryptPublicKey, tarncrypto::TLFCryptKeyServerHalf, ByKeyID> {
  using map::map;
};

struct UserDeviceKeyServerHalves : std::map<oxbeam1::UID, DeviceKeyServerHalves> {
  using map::map;
  // Both maps' users; a user in both is an error.
  base::Result<UserDeviceKeyServerHalves> mergeUsers(const UserDeviceKeyServerHalves& other) const;
};

// The server-half IDs a rekey deletes: per device, one per key generation
// once generations are merged.
struct deviceServerHalfRemovalInfo
    : std::map<tarncrypto::CryptPublicKey, std::vector<TLFCryptKeyServerHalfID>, ByKeyID> {
  using map::map;
};

struct userServerHalfRemovalInfo {
  // The user left the folder altogether.
  bool userRemoved = false;
  deviceServerHalfRemovalInfo deviceServerHalfIDs;

  // Appends the one ID of each device of one more generation.
  base::Error addGeneration(const oxbeam1::UID& uid, const userServerHalfRemovalInfo& generation);
};

struct ServerHalfRemovalInfo : std::map<oxbeam1::UID, userServerHalfRemovalInfo> {
  using map::map;
  // Merges one more generation's removals in place; the first error stops.
  base::Error addGeneration(const ServerHalfRemovalInfo& generation);
  base::Result<ServerHalfRemovalInfo> mergeUsers(const ServerHalfRemovalInfo& other) const;
};

struct splitTLFCryptKeyResult {
  TLFCryptKeyInfo info;
  tarncrypto::TLFCryptKeyServerHalf serverHalf;
};

// A fresh server half, the client half boxed to the device and the half's ID.
base::Result<splitTLFCryptKeyResult> splitTLFCryptKey(const CryptoCommon& crypto, const oxbeam1::UID& uid,
                                                      const tarncrypto::TLFCryptKey& tlfCryptKey,
                                                      const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
                                                      int64_t ePubIndex, const tarncrypto::CryptPublicKey& pubKey);

// The device map of one user, keyed by `DeviceKey` (a KID in version 2, a
// CryptPublicKey in version 3).
template <typename DeviceKey, typename Less>
struct DeviceKeyInfoMap : std::map<DeviceKey, TLFCryptKeyInfo, Less> {
  using Base = std::map<DeviceKey, TLFCryptKeyInfo, Less>;
  using Base::Base;

  static DeviceKey keyOf(const tarncrypto::CryptPublicKey& k);
  static tarncrypto::CryptPublicKey publicKeyOf(const DeviceKey& k);

  // Adds an entry for every wanted device without one; existing entries
  // are never re-encrypted. The halves of the new entries.
  base::Result<DeviceKeyServerHalves> fillInDeviceInfos(const CryptoCommon& crypto, const oxbeam1::UID& uid,
                                                        const tarncrypto::TLFCryptKey& tlfCryptKey,
                                                        const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
                                                        int64_t ePubIndex, const DevicePublicKeys& publicKeys);
  DevicePublicKeys toPublicKeys() const;
};

// The users' device maps of one key generation.
template <typename DeviceMap>
struct UserDeviceKeyInfoMap : std::map<oxbeam1::UID, DeviceMap> {
  using Base = std::map<oxbeam1::UID, DeviceMap>;
  using Base::Base;

  // fillInDeviceInfos for every wanted user, making missing device maps;
  // users with nothing new are left out of the result.
  base::Result<UserDeviceKeyServerHalves> fillInUserInfos(const CryptoCommon& crypto, int64_t newIndex,
                                                          const UserDevicePublicKeys& updatedUserKeys,
                                                          const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
                                                          const tarncrypto::TLFCryptKey& tlfCryptKey);
  // Drops every device (and user) not wanted, in place, and says which
  // server halves went.
  ServerHalfRemovalInfo removeDevicesNotIn(const UserDevicePublicKeys& updatedUserKeys);
  UserDevicePublicKeys toPublicKeys() const;
};

using DeviceKeyInfoMapV2 = DeviceKeyInfoMap<oxbeam1::KID, std::less<>>;
using UserDeviceKeyInfoMapV2 = UserDeviceKeyInfoMap<DeviceKeyInfoMapV2>;
using DeviceKeyInfoMapV3 = DeviceKeyInfoMap<tarncrypto::CryptPublicKey, ByKeyID>;
using UserDeviceKeyInfoMapV3 = UserDeviceKeyInfoMap<DeviceKeyInfoMapV3>;

// The memory estimates of the key-bundle cache: 8 bytes per device key and
// 44 per entry in the map, plus each device's KID text, server-half ID text,
// and client half's sealed bytes and nonce; per user 4 and 4, plus the UID
// text and the device map.
int64_t Size(const DeviceKeyInfoMapV3& m);
int64_t Size(const UserDeviceKeyInfoMapV3& m);

template <>
oxbeam1::KID DeviceKeyInfoMapV2::keyOf(const tarncrypto::CryptPublicKey& k);
template <>
tarncrypto::CryptPublicKey DeviceKeyInfoMapV2::publicKeyOf(const oxbeam1::KID& k);
template <>
tarncrypto::CryptPublicKey DeviceKeyInfoMapV3::keyOf(const tarncrypto::CryptPublicKey& k);
template <>
tarncrypto::CryptPublicKey DeviceKeyInfoMapV3::publicKeyOf(const tarncrypto::CryptPublicKey& k);

extern template struct DeviceKeyInfoMap<oxbeam1::KID, std::less<>>;
extern template struct DeviceKeyInfoMap<tarncrypto::CryptPublicKey, ByKeyID>;
extern template struct UserDeviceKeyInfoMap<DeviceKeyInfoMapV2>;
extern template struct UserDeviceKeyInfoMap<DeviceKeyInfoMapV3>;

}  // namespace libtarn
