// Lookups in a user's keys, in both shapes, and their version comparison.
//
// A key or incarnation that a lookup returns is a new record with the same
// field values; the lists, maps and optional values inside it are plain copies,
// not deep ones.
#pragma once

#include <optional>
#include <utility>

#include "base/result.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/upak.h"

namespace oxbeam1 {

inline const UID& GetUID(const UserPlusKeys& u) { return u.Uid; }
inline const std::string& GetName(const UserPlusKeys& u) { return u.Username; }
UserVersion ToUserVersion(const UserPlusKeys& u);
UserVersion ToUserVersion(const UserPlusKeysV2& u);
// The first device key with this key ID.
std::optional<PublicKey> FindKID(const UserPlusKeys& u, const KID& kid);

inline const UID& GetUID(const UserPlusAllKeys& u) { return u.Base.Uid; }
inline const std::string& GetName(const UserPlusAllKeys& u) { return u.Base.Username; }
User Export(const UserPlusAllKeys& u);
// The device of the first device key with this key ID; "no device key for kid" otherwise.
base::Result<DeviceID> GetDeviceID(const UserPlusAllKeys& u, const KID& kid);
// The first device key of this device.
std::optional<PublicKey> FindDevice(const UserPlusAllKeys& u, const DeviceID& device);

// Older when the sig chain's version is lower, or else the record's.
bool IsOlderThan(const UserPlusAllKeys& u, const UserPlusAllKeys& other);
bool IsOlderThan(const UserPlusKeysV2AllIncarnations& u, const UserPlusKeysV2AllIncarnations& other);

// A device key whose own key ID is `kid` (the map's keys are not consulted).
std::optional<PublicKeyV2NaCl> FindDeviceKey(const UserPlusKeysV2& u, const KID& kid);
// A current device key of this device; past incarnations are not searched.
std::optional<PublicKeyV2NaCl> FindDevice(const UserPlusKeysV2AllIncarnations& u, const DeviceID& device);
// The incarnation holding this device key and the key: the current one first,
// then the past ones from the latest back. PGP keys are not searched.
std::optional<std::pair<UserPlusKeysV2, PublicKeyV2NaCl>> FindKID(const UserPlusKeysV2AllIncarnations& u,
                                                                  const KID& kid);

}  // namespace oxbeam1
