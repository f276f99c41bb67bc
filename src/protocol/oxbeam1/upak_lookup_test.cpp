#include "protocol/oxbeam1/upak_lookup.h"

#include <gtest/gtest.h>

#include "protocol/oxbeam1/user_version.h"

namespace oxbeam1 {
namespace {

const KID kKid1("01201a0a");
const KID kKid2("01202a0a");
const KID kKid3("01203a0a");

TEST(UpakLookupTest, ListShape) {
  UserPlusAllKeys u;
  u.Base.Uid = UID("00000000000000000000000000000019");
  u.Base.Username = "alice";
  u.Base.EldestSeqno = 4;
  u.Base.DeviceKeys.push_back(PublicKey{.KID = kKid1, .DeviceID = DeviceID("d1")});
  u.Base.DeviceKeys.push_back(PublicKey{.KID = kKid2, .DeviceID = DeviceID("d2"), .DeviceType = "first"});
  u.Base.DeviceKeys.push_back(PublicKey{.KID = kKid2, .DeviceID = DeviceID("d3"), .DeviceType = "second"});

  EXPECT_EQ(GetUID(u), u.Base.Uid);
  EXPECT_EQ(GetName(u), "alice");
  EXPECT_EQ(GetName(u.Base), "alice");
  User exported = Export(u);
  EXPECT_EQ(exported.Uid, u.Base.Uid);
  EXPECT_EQ(exported.Username, "alice");
  EXPECT_TRUE(Eq(ToUserVersion(u.Base), UserVersion{.Uid = u.Base.Uid, .EldestSeqno = 4}));

  std::optional<PublicKey> key = FindKID(u.Base, kKid2);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->DeviceType, "first");
  EXPECT_FALSE(FindKID(u.Base, kKid3));

  base::Result<DeviceID> device = GetDeviceID(u, kKid2);
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(*device, DeviceID("d2"));
  device = GetDeviceID(u, kKid3);
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().Message(), "no device key for kid");

  ASSERT_TRUE(FindDevice(u, DeviceID("d3")));
  EXPECT_EQ(FindDevice(u, DeviceID("d3"))->DeviceType, "second");
  EXPECT_FALSE(FindDevice(u, DeviceID("d4")));
}

TEST(UpakLookupTest, IsOlderThan) {
  struct Case {
    UserVersionVector a, b;
    bool older;
  };
  const Case cases[] = {
      {{.Id = 1, .SigChain = 1}, {.Id = 1, .SigChain = 2}, true},
      {{.Id = 1, .SigChain = 2}, {.Id = 2, .SigChain = 1}, true},  // larger chain, smaller ID
      {{.Id = 2, .SigChain = 2}, {.Id = 2, .SigChain = 2}, false},
      {{.Id = 3, .SigChain = 2}, {.Id = 2, .SigChain = 1}, false},
      {{.Id = 1, .SigHints = 1, .SigChain = 1, .CachedAt = 1}, {.Id = 1, .SigHints = 9, .SigChain = 1, .CachedAt = 9},
       false},
  };
  for (const Case& c : cases) {
    UserPlusAllKeys a, b;
    a.Base.Uvv = c.a;
    b.Base.Uvv = c.b;
    EXPECT_EQ(IsOlderThan(a, b), c.older);
    UserPlusKeysV2AllIncarnations a2, b2;
    a2.Uvv = c.a;
    b2.Uvv = c.b;
    EXPECT_EQ(IsOlderThan(a2, b2), c.older);
  }
}

UserPlusKeysV2 Incarnation(const char* name, std::initializer_list<std::pair<KID, const char*>> keys) {
  UserPlusKeysV2 u;
  u.Username = name;
  u.EldestSeqno = 1;
  for (const auto& [kid, device] : keys) {
    PublicKeyV2NaCl k;
    k.Base.Kid = kid;
    k.DeviceID = DeviceID(device);
    u.DeviceKeys[kid] = k;
  }
  return u;
}

TEST(UpakLookupTest, MapShape) {
  UserPlusKeysV2AllIncarnations u;
  u.Current = Incarnation("now", {{kKid1, "d1"}});
  u.PastIncarnations.push_back(Incarnation("first", {{kKid2, "d2"}, {kKid3, "d3"}}));
  u.PastIncarnations.push_back(Incarnation("second", {{kKid1, "old"}, {kKid2, "d2 later"}}));

  auto hit = FindKID(u, kKid1);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.Username, "now") << "the current incarnation first";
  hit = FindKID(u, kKid2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.Username, "second") << "then the latest past incarnation";
  EXPECT_EQ(hit->second.DeviceID, DeviceID("d2 later"));
  hit = FindKID(u, kKid3);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.Username, "first");
  EXPECT_FALSE(FindKID(u, KID("0120ff0a")));

  EXPECT_TRUE(FindDevice(u, DeviceID("d1")));
  EXPECT_FALSE(FindDevice(u, DeviceID("d2"))) << "past incarnations are not searched";
  EXPECT_TRUE(Eq(ToUserVersion(u.Current), UserVersion{.EldestSeqno = 1}));
}

TEST(UpakLookupTest, FindDeviceKeyScansValuesNotKeys) {
  UserPlusKeysV2 u;
  PublicKeyV2NaCl k;
  k.Base.Kid = kKid2;
  u.DeviceKeys[kKid1] = k;
  EXPECT_FALSE(FindDeviceKey(u, kKid1));
  ASSERT_TRUE(FindDeviceKey(u, kKid2));
  EXPECT_EQ(FindDeviceKey(u, kKid2)->Base.Kid, kKid2);
}

}  // namespace
}  // namespace oxbeam1
