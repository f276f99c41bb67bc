#include "protocol/oxbeam1/upak_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxbeam1 {
namespace {

// Key IDs whose texts sort as their names say.
const KID kKidA("0120aa0a");
const KID kKidB("0120bb0a");
const KID kKidC("0120cc0a");
const KID kKidD("0120dd0a");

PublicKeyV2NaCl DeviceKey(const KID& kid, const char* device) {
  PublicKeyV2NaCl k;
  k.Base.Kid = kid;
  k.Base.IsSibkey = true;
  k.Base.CTime = 1000;
  k.Base.ETime = 2000;
  k.DeviceID = DeviceID(device);
  k.DeviceDescription = std::string("desc ") + device;
  k.DeviceType = "desktop";
  return k;
}

PublicKeyV2NaCl RevokedDeviceKey(const KID& kid, const char* device) {
  PublicKeyV2NaCl k = DeviceKey(kid, device);
  SignatureMetadata revocation;
  revocation.SigningKID = kKidA;
  revocation.Time = 5555;
  revocation.PrevMerkleRootSigned.Seqno = 77;
  revocation.SigChainLocation.Seqno = 12;
  k.Base.Revocation = revocation;
  return k;
}

std::vector<std::string> Kids(const base::List<PublicKey>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.KID.String());
  return out;
}

TEST(UpakConvertTest, CurrentKeysSplitIntoDeviceAndRevoked) {
  UserPlusKeysV2AllIncarnations v2;
  v2.Current.Uid = UID("00000000000000000000000000000019");
  v2.Current.Username = "alice";
  v2.Current.EldestSeqno = 3;
  v2.Current.PerUserKeys.push_back(PerUserKey{.Gen = 1});
  v2.Current.DeviceKeys[kKidB] = DeviceKey(kKidB, "dev-b");
  v2.Current.DeviceKeys[kKidC] = RevokedDeviceKey(kKidC, "dev-c");
  v2.Uvv = UserVersionVector{.Id = 1, .SigHints = 2, .SigChain = 3, .CachedAt = 4};
  v2.MinorVersion = UPK2MinorVersion::V2;

  UserPlusAllKeys upak = UPAKFromUPKV2AI(v2);
  const UserPlusKeys& base = upak.Base;
  EXPECT_EQ(base.Uid, v2.Current.Uid);
  EXPECT_EQ(base.Username, "alice");
  EXPECT_EQ(base.EldestSeqno, 3);
  EXPECT_EQ(base.PerUserKeys, v2.Current.PerUserKeys);
  EXPECT_EQ(base.Uvv, v2.Uvv);
  EXPECT_EQ(Kids(base.DeviceKeys), std::vector<std::string>{"0120bb0a"});
  EXPECT_TRUE(base.DeletedDeviceKeys.empty());
  EXPECT_EQ(base.PGPKeyCount, 0);

  ASSERT_EQ(base.RevokedDeviceKeys.size(), 1u);
  const RevokedKey& revoked = base.RevokedDeviceKeys[0];
  EXPECT_EQ(revoked.Key.KID, kKidC);
  EXPECT_TRUE(revoked.Key.IsRevoked);
  EXPECT_EQ(revoked.Time.Unix, 5555);
  EXPECT_EQ(revoked.Time.Chain, 77) << "from the revocation's merkle root, not its chain location";
  EXPECT_EQ(revoked.By, kKidA);

  const PublicKey& device = base.DeviceKeys[0];
  EXPECT_FALSE(device.IsRevoked);
  EXPECT_TRUE(device.IsSibkey);
  EXPECT_EQ(device.CTime, 1000);
  EXPECT_EQ(device.ETime, 2000);
  EXPECT_EQ(device.DeviceID, DeviceID("dev-b"));
  EXPECT_EQ(device.DeviceDescription, "desc dev-b");
  EXPECT_EQ(device.DeviceType, "desktop");
  EXPECT_EQ(device.ParentID, "");
  EXPECT_EQ(device.PGPFingerprint, "");
}

TEST(UpakConvertTest, DeviceKeysSortByKeyIDBytes) {
  UserPlusKeysV2AllIncarnations v2;
  // Keyed out of order on purpose: the conversion sorts by the key's own ID.
  v2.Current.DeviceKeys[kKidA] = DeviceKey(kKidD, "d");
  v2.Current.DeviceKeys[kKidB] = DeviceKey(kKidB, "b");
  v2.Current.DeviceKeys[kKidC] = DeviceKey(KID("0120Ab0a"), "upper");
  v2.Current.DeviceKeys[kKidD] = RevokedDeviceKey(kKidA, "a");
  UserPlusAllKeys upak = UPAKFromUPKV2AI(v2);
  // Byte order puts the upper-case hex first.
  EXPECT_EQ(Kids(upak.Base.DeviceKeys), (std::vector<std::string>{"0120Ab0a", "0120bb0a", "0120dd0a"}));
  ASSERT_EQ(upak.Base.RevokedDeviceKeys.size(), 1u) << "the revoked key only among the revoked";
  EXPECT_EQ(upak.Base.RevokedDeviceKeys[0].Key.KID, kKidA);
}

TEST(UpakConvertTest, RevokedKeysSortByTheirKeysID) {
  UserPlusKeysV2AllIncarnations v2;
  v2.Current.DeviceKeys[kKidA] = RevokedDeviceKey(kKidC, "c");
  v2.Current.DeviceKeys[kKidB] = RevokedDeviceKey(kKidA, "a");
  v2.Current.DeviceKeys[kKidC] = RevokedDeviceKey(kKidB, "b");
  UserPlusAllKeys upak = UPAKFromUPKV2AI(v2);
  std::vector<std::string> kids;
  for (const auto& r : upak.Base.RevokedDeviceKeys) kids.push_back(r.Key.KID.String());
  EXPECT_EQ(kids, (std::vector<std::string>{"0120aa0a", "0120bb0a", "0120cc0a"}));
  EXPECT_TRUE(upak.Base.DeviceKeys.empty());
}

TEST(UpakConvertTest, PastIncarnationsMergeIntoDeletedKeys) {
  UserPlusKeysV2AllIncarnations v2;
  UserPlusKeysV2 first, second;
  first.DeviceKeys[kKidD] = DeviceKey(kKidD, "d");
  first.DeviceKeys[kKidB] = RevokedDeviceKey(kKidB, "b");
  second.DeviceKeys[kKidC] = DeviceKey(kKidC, "c");
  second.DeviceKeys[kKidB] = DeviceKey(kKidB, "b again");
  v2.PastIncarnations.push_back(first);
  v2.PastIncarnations.push_back(second);
  v2.Current.DeviceKeys[kKidA] = DeviceKey(kKidA, "a");

  UserPlusAllKeys upak = UPAKFromUPKV2AI(v2);
  EXPECT_EQ(Kids(upak.Base.DeletedDeviceKeys),
            (std::vector<std::string>{"0120bb0a", "0120bb0a", "0120cc0a", "0120dd0a"}));
  int revoked = 0;
  for (const auto& k : upak.Base.DeletedDeviceKeys) revoked += k.IsRevoked;
  EXPECT_EQ(revoked, 1) << "past keys keep their revocation mark";
  EXPECT_EQ(Kids(upak.Base.DeviceKeys), std::vector<std::string>{"0120aa0a"});
  EXPECT_TRUE(upak.Base.RevokedDeviceKeys.empty());
}

TEST(UpakConvertTest, PGPKeysAndTheirCount) {
  UserPlusKeysV2AllIncarnations v2;
  PublicKeyV2PGPSummary pgp;
  pgp.Base.Kid = kKidD;
  pgp.Base.IsEldest = true;
  pgp.Base.Revocation = SignatureMetadata{};
  std::array<uint8_t, 20> fingerprint;
  for (int i = 0; i < 20; ++i) fingerprint[i] = static_cast<uint8_t>(0xa0 + i);
  pgp.Fingerprint = PGPFingerprint(fingerprint);
  pgp.Identities.push_back(PGPIdentity{.Username = "Alice", .Email = "a@example.com"});
  v2.Current.PGPKeys[kKidD] = pgp;
  PublicKeyV2PGPSummary other;
  other.Base.Kid = kKidA;
  v2.Current.PGPKeys[kKidA] = other;

  UserPlusAllKeys upak = UPAKFromUPKV2AI(v2);
  ASSERT_EQ(upak.PGPKeys.size(), 2u);
  EXPECT_EQ(upak.Base.PGPKeyCount, 2);
  const PublicKey* converted = nullptr;
  for (const auto& k : upak.PGPKeys) {
    if (k.KID == kKidD) converted = &k;
  }
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->PGPFingerprint, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
  EXPECT_EQ(converted->PGPIdentities, pgp.Identities);
  EXPECT_TRUE(converted->IsEldest);
  EXPECT_TRUE(converted->IsRevoked);
  EXPECT_EQ(converted->DeviceID, DeviceID());
}

TEST(UpakConvertTest, ParentKeyID) {
  PublicKeyV2NaCl k = DeviceKey(kKidB, "b");
  EXPECT_EQ(PublicKeyV1FromDeviceKeyV2(k).ParentID, "");
  k.Parent = kKidA;
  EXPECT_EQ(PublicKeyV1FromDeviceKeyV2(k).ParentID, "0120aa0a");
}

UserPlusAllKeys WithTracks(std::initializer_list<const char*> names) {
  UserPlusKeysV2AllIncarnations v2;
  int n = 0;
  for (const char* name : names) {
    // Keyed by user ID, so the map's order is not the names' order.
    UID uid(std::string(30, '0') + std::to_string(90 - n++));
    v2.Current.RemoteTracks[uid] = RemoteTrack{.Username = name, .Uid = uid, .LinkID = LinkID(name)};
  }
  return UPAKFromUPKV2AI(v2);
}

TEST(UpakConvertTest, RemoteTracksSortByUserName) {
  UserPlusAllKeys upak = WithTracks({"carol", "Bob", "alice", "bob"});
  std::vector<std::string> names;
  for (const auto& t : upak.RemoteTracks) names.push_back(t.Username);
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "alice", "bob", "carol"}));
}

TEST(GetRemoteTrackTest, ExactAndCaseSensitive) {
  UserPlusAllKeys upak = WithTracks({"bob", "dave"});
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"bob", true}, {"dave", true}, {"Bob", false}, {"DAVE", false},
      {"carol", false},  // between the two
      {"zed", false},    // after every name
      {"a", false},      // before every name
      {"bo", false},     // a prefix
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RemoteTrack* t = GetRemoteTrack(upak, c.name);
    ASSERT_EQ(t != nullptr, c.found);
    if (t) {
      EXPECT_EQ(t->Username, c.name);
    }
  }
}

TEST(GetRemoteTrackTest, ReferenceIntoTheRecord) {
  UserPlusAllKeys upak = WithTracks({"bob"});
  const RemoteTrack* t = GetRemoteTrack(upak, "bob");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, &upak.RemoteTracks[0]);
  EXPECT_EQ(GetRemoteTrack(UserPlusAllKeys{}, "bob"), nullptr);
}

}  // namespace
}  // namespace oxbeam1
