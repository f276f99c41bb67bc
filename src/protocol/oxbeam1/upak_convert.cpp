#include "protocol/oxbeam1/upak_convert.h"

#include <algorithm>

#include "base/fatal.h"

namespace oxbeam1 {
namespace {

bool ByKID(const PublicKey& a, const PublicKey& b) { return a.KID.String() < b.KID.String(); }

void SortByKID(base::List<PublicKey>& keys) { std::sort(keys.begin(), keys.end(), ByKID); }

void AddDeviceKeys(const UserPlusKeysV2& incarnation, base::List<PublicKey>& out) {
  for (const auto& [kid, key] : incarnation.DeviceKeys) out.push_back(PublicKeyV1FromDeviceKeyV2(key));
}

}  // namespace

PublicKey PublicKeyV1FromPGPKeyV2(const PublicKeyV2PGPSummary& key) {
  PublicKey out;
  out.KID = key.Base.Kid;
  out.PGPFingerprint = key.Fingerprint.String();
  out.PGPIdentities = key.Identities;
  out.IsSibkey = key.Base.IsSibkey;
  out.IsEldest = key.Base.IsEldest;
  out.CTime = key.Base.CTime;
  out.ETime = key.Base.ETime;
  out.IsRevoked = key.Base.Revocation.has_value();
  return out;
}

PublicKey PublicKeyV1FromDeviceKeyV2(const PublicKeyV2NaCl& key) {
  PublicKey out;
  out.KID = key.Base.Kid;
  out.IsSibkey = key.Base.IsSibkey;
  out.IsEldest = key.Base.IsEldest;
  out.CTime = key.Base.CTime;
  out.ETime = key.Base.ETime;
  if (key.Parent) out.ParentID = key.Parent->String();
  out.DeviceID = key.DeviceID;
  out.DeviceDescription = key.DeviceDescription;
  out.DeviceType = key.DeviceType;
  out.IsRevoked = key.Base.Revocation.has_value();
  return out;
}

RevokedKey RevokedKeyV1FromDeviceKeyV2(const PublicKeyV2NaCl& key) {
  if (!key.Base.Revocation) base::Fatal("RevokedKeyV1FromDeviceKeyV2 of a key without revocation");
  const SignatureMetadata& revocation = *key.Base.Revocation;
  RevokedKey out;
  out.Key = PublicKeyV1FromDeviceKeyV2(key);
  out.Time.Unix = revocation.Time;
  out.Time.Chain = revocation.PrevMerkleRootSigned.Seqno;
  out.By = revocation.SigningKID;
  return out;
}

UserPlusAllKeys UPAKFromUPKV2AI(const UserPlusKeysV2AllIncarnations& v2) {
  const UserPlusKeysV2& current = v2.Current;
  UserPlusAllKeys out;
  UserPlusKeys& base = out.Base;

  for (const auto& [kid, key] : current.PGPKeys) out.PGPKeys.push_back(PublicKeyV1FromPGPKeyV2(key));

  for (const auto& [kid, key] : current.DeviceKeys) {
    if (key.Base.Revocation) {
      base.RevokedDeviceKeys.push_back(RevokedKeyV1FromDeviceKeyV2(key));
    } else {
      base.DeviceKeys.push_back(PublicKeyV1FromDeviceKeyV2(key));
    }
  }
  SortByKID(base.DeviceKeys);
  std::sort(base.RevokedDeviceKeys.begin(), base.RevokedDeviceKeys.end(),
            [](const RevokedKey& a, const RevokedKey& b) { return ByKID(a.Key, b.Key); });

  for (const UserPlusKeysV2& past : v2.PastIncarnations) AddDeviceKeys(past, base.DeletedDeviceKeys);
  SortByKID(base.DeletedDeviceKeys);

  for (const auto& [uid, track] : current.RemoteTracks) out.RemoteTracks.push_back(track);
  std::sort(out.RemoteTracks.begin(), out.RemoteTracks.end(),
            [](const RemoteTrack& a, const RemoteTrack& b) { return a.Username < b.Username; });

  base.Uid = current.Uid;
  base.Username = current.Username;
  base.EldestSeqno = current.EldestSeqno;
  base.PerUserKeys = current.PerUserKeys;
  base.PGPKeyCount = static_cast<int32_t>(out.PGPKeys.size());
  base.Uvv = v2.Uvv;
  return out;
}

const RemoteTrack* GetRemoteTrack(const UserPlusAllKeys& upak, std::string_view username) {
  const auto& tracks = upak.RemoteTracks;
  auto it = std::lower_bound(tracks.begin(), tracks.end(), username,
                             [](const RemoteTrack& t, std::string_view name) { return t.Username < name; });
  if (it == tracks.end() || it->Username != username) return nullptr;
  return &*it;
}

}  // namespace oxbeam1
