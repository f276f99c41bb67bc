// Conversion of a user's keys from the map-keyed, all-incarnations shape to the
// older list shape, and the tracking lookup of the list shape.
#pragma once

#include <string_view>

#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/upak.h"

namespace oxbeam1 {

// Current device keys go to DeviceKeys, or to RevokedDeviceKeys when revoked;
// every device key of every past incarnation goes to DeletedDeviceKeys. These
// lists are sorted by key ID and RemoteTracks by user name (byte-wise); PGPKeys
// keep the source's order. PerUserKeys is taken over as it is.
UserPlusAllKeys UPAKFromUPKV2AI(const UserPlusKeysV2AllIncarnations& v2);

PublicKey PublicKeyV1FromPGPKeyV2(const PublicKeyV2PGPSummary& key);
// The older form of a device key, revoked or not.
PublicKey PublicKeyV1FromDeviceKeyV2(const PublicKeyV2NaCl& key);
// `key` must carry a revocation.
RevokedKey RevokedKeyV1FromDeviceKeyV2(const PublicKeyV2NaCl& key);

// The tracking entry for exactly this user name (byte-wise, case-sensitive),
// found by binary search in RemoteTracks, which must be sorted by user name.
// Points into `upak`; null when there is none.
const RemoteTrack* GetRemoteTrack(const UserPlusAllKeys& upak, std::string_view username);

}  // namespace oxbeam1
