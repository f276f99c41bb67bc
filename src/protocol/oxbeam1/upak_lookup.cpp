#include "protocol/oxbeam1/upak_lookup.h"

namespace oxbeam1 {
namespace {

template <typename Pred>
std::optional<PublicKey> FirstKey(const base::List<PublicKey>& keys, Pred pred) {
  for (const PublicKey& k : keys) {
    if (pred(k)) return k;
  }
  return std::nullopt;
}

bool IsOlder(const UserVersionVector& a, const UserVersionVector& b) {
  return a.SigChain < b.SigChain || a.Id < b.Id;
}

}  // namespace

UserVersion ToUserVersion(const UserPlusKeys& u) { return UserVersion{.Uid = u.Uid, .EldestSeqno = u.EldestSeqno}; }

UserVersion ToUserVersion(const UserPlusKeysV2& u) {
  return UserVersion{.Uid = u.Uid, .EldestSeqno = u.EldestSeqno};
}

std::optional<PublicKey> FindKID(const UserPlusKeys& u, const KID& kid) {
  return FirstKey(u.DeviceKeys, [&](const PublicKey& k) { return k.KID == kid; });
}

User Export(const UserPlusAllKeys& u) { return User{.Uid = u.Base.Uid, .Username = u.Base.Username}; }

base::Result<DeviceID> GetDeviceID(const UserPlusAllKeys& u, const KID& kid) {
  std::optional<PublicKey> key = FindKID(u.Base, kid);
  if (!key) return base::NewError("no device key for kid");
  return key->DeviceID;
}

std::optional<PublicKey> FindDevice(const UserPlusAllKeys& u, const DeviceID& device) {
  return FirstKey(u.Base.DeviceKeys, [&](const PublicKey& k) { return k.DeviceID == device; });
}

bool IsOlderThan(const UserPlusAllKeys& u, const UserPlusAllKeys& other) {
  return IsOlder(u.Base.Uvv, other.Base.Uvv);
}

bool IsOlderThan(const UserPlusKeysV2AllIncarnations& u, const UserPlusKeysV2AllIncarnations& other) {
  return IsOlder(u.Uvv, other.Uvv);
}

std::optional<PublicKeyV2NaCl> FindDeviceKey(const UserPlusKeysV2& u, const KID& kid) {
  for (const auto& [key_id, key] : u.DeviceKeys) {
    if (key.Base.Kid == kid) return key;
  }
  return std::nullopt;
}

std::optional<PublicKeyV2NaCl> FindDevice(const UserPlusKeysV2AllIncarnations& u, const DeviceID& device) {
  for (const auto& [key_id, key] : u.Current.DeviceKeys) {
    if (key.DeviceID == device) return key;
  }
  return std::nullopt;
}

std::optional<std::pair<UserPlusKeysV2, PublicKeyV2NaCl>> FindKID(const UserPlusKeysV2AllIncarnations& u,
                                                                  const KID& kid) {
  auto lookup = [&](const UserPlusKeysV2& incarnation) -> std::optional<std::pair<UserPlusKeysV2, PublicKeyV2NaCl>> {
    auto it = incarnation.DeviceKeys.find(kid);
    if (it == incarnation.DeviceKeys.end()) return std::nullopt;
    return std::make_pair(incarnation, it->second);
  };
  if (auto hit = lookup(u.Current)) return hit;
  for (auto it = u.PastIncarnations.rbegin(); it != u.PastIncarnations.rend(); ++it) {
    if (auto hit = lookup(*it)) return hit;
  }
  return std::nullopt;
}

}  // namespace oxbeam1
