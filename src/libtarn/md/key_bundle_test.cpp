/*
 * Checks how crypt key infos are encoded, created for devices, dropped from the device maps, and
 * merged. Golden bytes pin the wire form, and raw libsodium calls check the cryptography. The map
 * tests follow server halves and their IDs: filling in yields a half per new device, removal
 * yields the IDs of the dropped ones, and those IDs are gathered over generations. Fill bytes make
 * the IDs recognisable, so results can be compared by value.
 */
#include "libtarn/md/key_bundle.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/md/testing/wire_samples.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;
using testing::Device;
using testing::KeysOf;
using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;

TLFCryptKeyServerHalfID HalfID(uint8_t fill) { return TLFCryptKeyServerHalfID{testing::HMACOf(fill)}; }

// The default fill 0xaa matches the ID spelled out in kIDHex, so the two must change together. The
// removal tests pass their own fills to tell entries apart.
TLFCryptKeyInfo Info(int64_t index, uint8_t idFill = 0xaa) {
  TLFCryptKeyInfo info = testing::SampleKeyInfo();
  info.ServerHalfID = HalfID(idFill);
  info.EPubKeyIndex = index;
  return info;
}

// The length byte 0x21 is 33: the leading 01 and the 32 bytes added by the loop. This string must
// stay above kInfoFront, which reads it during its own initialisation, and variables here are
// initialised in order of definition.
const std::string kIDHex = "c4 21 01" + [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += " aa";
  return s;
}();

// "ClientHalf" {"e" [1 2], "n" [3], "v" 1}, "ServerHalfID" {"ID" <33 bytes>}, then "i" when not 0.
const std::string kInfoFront =
    "aa 43 6c 69 65 6e 74 48 61 6c 66 83 a1 65 c4 02 01 02 a1 6e c4 01 03 a1 76 01 "
    "ac 53 65 72 76 65 72 48 61 6c 66 49 44 81 a2 49 44 " + kIDHex;

// The first byte carries the number of map entries: 82 without the index, 83 with it. Only 0 is
// left out; -1 is written as ff, since negative indexes carry meaning in version-2 bundles.
TEST(TLFCryptKeyInfoTest, GoldenBytes) {
  EXPECT_EQ(Hex(*TestCodec()->Encode(Info(2))), "83 " + kInfoFront + " a1 69 02");
  EXPECT_EQ(Hex(*TestCodec()->Encode(Info(0))), "82 " + kInfoFront) << "an index of 0 is left out";
  EXPECT_EQ(Hex(*TestCodec()->Encode(Info(-1))), "83 " + kInfoFront + " a1 69 ff");
}

TEST(TLFCryptKeyInfoTest, UnknownKeysSurvive) {
  // The head 84 announces a fourth entry, "zz" with the value [7], which the struct has no field
  // for. Encoding the decoded info must give back the same bytes, so the entry is kept and written
  // after the known ones.
  const base::Bytes wire = FromHex("84 " + kInfoFront + " a1 69 02 a2 7a 7a 91 07");
  TLFCryptKeyInfo info;
  // An error object is true on failure, so ASSERT_FALSE here means that decoding succeeded.
  ASSERT_FALSE(TestCodec()->Decode(wire, &info));
  EXPECT_EQ(info.EPubKeyIndex, 2);
  EXPECT_EQ(Hex(*TestCodec()->Encode(info)), Hex(wire));
}

// Splits a key for one device, then undoes the split with libsodium alone. A mistake made the same
// way in the project's own encryption and decryption would therefore still show up here.
TEST(SplitTLFCryptKeyTest, LibsodiumOpensTheClientHalfAndTheHalvesMakeTheKey) {
  const TestDevice alice = Device(1, "alice-laptop");
  const tarncrypto::TLFCryptKey key = tarncrypto::MakeFakeTLFCryptKeyOrBust("gen1");
  auto ephemeral = TestCrypto().MakeRandomTLFEphemeralKeys();
  ASSERT_TRUE(ephemeral.ok());
  auto split = splitTLFCryptKey(TestCrypto(), alice.uid, key, ephemeral->Private, 3, alice.pub());
  ASSERT_TRUE(split.ok()) << split.error().Message();
  // No key list is handed to the split, so the index is simply recorded in the entry.
  EXPECT_EQ(split->info.EPubKeyIndex, 3);

  const EncryptedTLFCryptKeyClientHalf& box = split->info.ClientHalf;
  ASSERT_EQ(box.Nonce.size(), crypto_box_NONCEBYTES);
  std::array<uint8_t, 32> clientHalf{};
  const tarncrypto::Byte32 devicePrivate = alice.key.Data();
  // The box was made with the ephemeral private key for the device's public key, so it opens with
  // the opposite pair: ephemeral public and device private. A result of 0 also means that the
  // authentication tag matched.
  ASSERT_EQ(crypto_box_open_easy(clientHalf.data(), box.EncryptedData.data(), box.EncryptedData.size(),
                                 box.Nonce.data(), ephemeral->Public.span().data(), devicePrivate.data()),
            0);
  tarncrypto::Byte32 rebuilt{};
  const tarncrypto::Byte32 serverHalf = split->serverHalf.Data();
  // The key is the XOR of the two halves. The server half comes back beside the info and is not
  // part of it, so the info alone doesn't give the device the key.
  for (size_t i = 0; i < 32; ++i) rebuilt[i] = clientHalf[i] ^ serverHalf[i];
  EXPECT_EQ(rebuilt, key.Data());

  // The ID is HMAC-SHA-256 keyed with the half over UID bytes then KID bytes.
  base::Bytes message = alice.uid.ToBytes();
  base::Bytes kid = alice.pub().KID().ToBytes();
  message.insert(message.end(), kid.begin(), kid.end());
  std::array<uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256(mac.data(), message.data(), message.size(), serverHalf.data());
  // A leading byte 1 comes before the 32 bytes of the MAC, which makes the same 33-byte form as in
  // kIDHex.
  base::Bytes want{1};
  want.insert(want.end(), mac.begin(), mac.end());
  EXPECT_EQ(Hex(split->info.ServerHalfID.ID.bytes()), Hex(want));
}

// Alice's laptop already has an entry with index 7, and the call asks for index 1 for both of her
// devices. Only the phone may be given a new entry and a server half. Replacing the laptop's entry
// would change its key half without reporting the new server half.
TEST(DeviceMapTest, FillInLeavesExistingEntriesAlone) {
  const TestDevice alice = Device(1, "alice-laptop");
  const TestDevice phone = Device(1, "alice-phone");
  auto ephemeral = TestCrypto().MakeRandomTLFEphemeralKeys();
  ASSERT_TRUE(ephemeral.ok());
  const tarncrypto::TLFCryptKey key = tarncrypto::MakeFakeTLFCryptKeyOrBust("gen1");
  DeviceKeyInfoMapV3 devices;
  devices.emplace(alice.pub(), Info(7));
  auto halves = devices.fillInDeviceInfos(TestCrypto(), alice.uid, key, ephemeral->Private, 1,
                                          KeysOf({alice, phone}).at(alice.uid));
  ASSERT_TRUE(halves.ok()) << halves.error().Message();
  ASSERT_EQ(halves->size(), 1u);
  EXPECT_EQ(halves->count(phone.pub()), 1u);
  EXPECT_EQ(devices.at(alice.pub()).EPubKeyIndex, 7) << "not re-encrypted";
  // These are the sample entry's bytes, so the box was not touched.
  EXPECT_EQ(Hex(devices.at(alice.pub()).ClientHalf.EncryptedData), "01 02");
  EXPECT_EQ(devices.at(phone.pub()).EPubKeyIndex, 1);

  // The version-2 map does the same under key IDs.
  DeviceKeyInfoMapV2 byKID;
  byKID.emplace(alice.pub().KID(), Info(7));
  auto v2 = byKID.fillInDeviceInfos(TestCrypto(), alice.uid, key, ephemeral->Private, 1,
                                    KeysOf({alice, phone}).at(alice.uid));
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(v2->size(), 1u);
  // This map holds only key IDs, so the public keys are rebuilt from them. Equality shows that the
  // old entry and the new one are both there.
  EXPECT_TRUE(byKID.toPublicKeys().Equals(KeysOf({alice, phone}).at(alice.uid)));
}

// A wanted user without devices still gets an empty map, which keeps the user listed in the
// bundle, but is left out of the returned halves because no half was made for them.
TEST(DeviceMapTest, FillInUserInfosMakesMapsButReportsOnlyNewDevices) {
  const TestDevice alice = Device(1, "alice-laptop");
  const oxbeam1::UID bob = oxbeam1::MakeTestUID(2);
  auto ephemeral = TestCrypto().MakeRandomTLFEphemeralKeys();
  ASSERT_TRUE(ephemeral.ok());
  UserDevicePublicKeys wanted = KeysOf({alice});
  wanted[bob];  // bob is wanted with no devices
  UserDeviceKeyInfoMapV3 users;
  auto halves = users.fillInUserInfos(TestCrypto(), 0, wanted, ephemeral->Private,
                                      tarncrypto::MakeFakeTLFCryptKeyOrBust("gen1"));
  ASSERT_TRUE(halves.ok()) << halves.error().Message();
  EXPECT_EQ(halves->count(alice.uid), 1u);
  EXPECT_EQ(halves->count(bob), 0u);
  ASSERT_EQ(users.count(bob), 1u);
  EXPECT_TRUE(users.at(bob).empty());
  EXPECT_TRUE(users.toPublicKeys().Equals(wanted));
}

TEST(DeviceMapTest, RemoveDevicesNotIn) {
  const TestDevice a1 = Device(1, "a1"), a2 = Device(1, "a2"), b1 = Device(2, "b1");
  const oxbeam1::UID carol = oxbeam1::MakeTestUID(3);
  // Removal changes the map in place, so each scenario starts from a fresh one. User 1 has a1 and
  // a2, user 2 has b1, and carol has no devices.
  auto build = [&] {
    UserDeviceKeyInfoMapV3 m;
    m[a1.uid].emplace(a1.pub(), Info(0, 0x11));
    m[a2.uid].emplace(a2.pub(), Info(0, 0x12));
    m[b1.uid].emplace(b1.pub(), Info(0, 0x21));
    m[carol];  // a user without devices
    return m;
  };
  UserDevicePublicKeys keepA1AndCarol = KeysOf({a1});
  keepA1AndCarol[carol];

  UserDeviceKeyInfoMapV3 m = build();
  ServerHalfRemovalInfo removed = m.removeDevicesNotIn(keepA1AndCarol);
  // User 1 loses only a2 and user 2 loses everything, so those two appear. The IDs 0x12 and 0x21
  // are the ones stored with the dropped devices.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_FALSE(removed.at(a1.uid).userRemoved);
  EXPECT_EQ(removed.at(a1.uid).deviceServerHalfIDs.at(a2.pub()), std::vector<TLFCryptKeyServerHalfID>{HalfID(0x12)});
  EXPECT_TRUE(removed.at(b1.uid).userRemoved);
  EXPECT_EQ(removed.at(b1.uid).deviceServerHalfIDs.at(b1.pub()), std::vector<TLFCryptKeyServerHalfID>{HalfID(0x21)});
  EXPECT_EQ(m.count(b1.uid), 0u);
  EXPECT_EQ(m.at(a1.uid).size(), 1u);
  EXPECT_EQ(m.count(carol), 1u) << "a wanted user without devices stays";

  UserDeviceKeyInfoMapV3 n = build();
  ServerHalfRemovalInfo gone = n.removeDevicesNotIn(KeysOf({a1, a2, b1}));
  ASSERT_EQ(gone.size(), 1u) << "users whose devices are all wanted do not appear";
  // Carol is not wanted this time. Her removal is reported although she had no device and so
  // leaves no server half IDs.
  EXPECT_TRUE(gone.at(carol).userRemoved);
  EXPECT_TRUE(gone.at(carol).deviceServerHalfIDs.empty());
}

// Removal info for a single user, where each device gets `count` IDs: a count of 2 gives fills
// 0x30 and 0x31. An empty device list still creates the user's entry.
ServerHalfRemovalInfo Removal(const oxbeam1::UID& uid, bool userRemoved,
                              std::initializer_list<std::pair<tarncrypto::CryptPublicKey, int>> devices) {
  ServerHalfRemovalInfo info;
  userServerHalfRemovalInfo& u = info[uid];
  u.userRemoved = userRemoved;
  for (const auto& [key, count] : devices) {
    auto& ids = u.deviceServerHalfIDs[key];
    for (int i = 0; i < count; ++i) ids.push_back(HalfID(static_cast<uint8_t>(0x30 + i)));
  }
  return info;
}

// Adds one generation's removals to a running total. Both must name the same users with the same
// userRemoved flag and the same devices, and the generation must bring exactly one ID per device.
// Each failing case breaks one of these rules.
TEST(ServerHalfRemovalInfoTest, AddGeneration) {
  const TestDevice a1 = Device(1, "a1"), a2 = Device(1, "a2");
  const oxbeam1::UID bob = oxbeam1::MakeTestUID(2);
  const std::string u = a1.uid.String();
  struct Case {
    const char* name;
    ServerHalfRemovalInfo total;
    ServerHalfRemovalInfo generation;
    std::string err;
  };
  // The "missing user" and "missing device" cases keep the counts equal, so the count checks pass
  // and the lookup itself has to fail. Their messages name the entry that the generation has and
  // the total lacks.
  const std::vector<Case> cases = {
      {"merges", Removal(a1.uid, false, {{a1.pub(), 1}, {a2.pub(), 1}}),
       Removal(a1.uid, false, {{a1.pub(), 1}, {a2.pub(), 1}}), ""},
      {"user count", Removal(a1.uid, false, {{a1.pub(), 1}}), {}, "user count=1 != generation user count=0"},
      {"missing user", Removal(a1.uid, false, {{a1.pub(), 1}}), Removal(bob, false, {{a1.pub(), 1}}),
       "no generation info for user " + bob.String()},
      {"userRemoved", Removal(a1.uid, false, {{a1.pub(), 1}}), Removal(a1.uid, true, {{a1.pub(), 1}}),
       "userRemoved=false != generation userRemoved=true for user " + u},
      {"device count", Removal(a1.uid, false, {{a1.pub(), 1}}),
       Removal(a1.uid, false, {{a1.pub(), 1}, {a2.pub(), 1}}),
       "device count=1 != generation device count=2 for user " + u},
      {"two ids", Removal(a1.uid, false, {{a1.pub(), 1}}), Removal(a1.uid, false, {{a1.pub(), 2}}),
       "expected exactly one key, got 2 for user " + u + " and device " + a1.pub().String()},
      {"missing device", Removal(a1.uid, false, {{a1.pub(), 1}}), Removal(a1.uid, false, {{a2.pub(), 1}}),
       "no generation info for user " + u + " and device " + a2.pub().String()},
  };
  for (const Case& c : cases) {
    // Adding modifies the total, so the call works on a copy of the case. An empty expected
    // message stands for success.
    ServerHalfRemovalInfo total = c.total;
    base::Error err = total.addGeneration(c.generation);
    EXPECT_EQ(err.Message(), c.err) << c.name;
  }
  ServerHalfRemovalInfo total = Removal(a1.uid, false, {{a1.pub(), 1}, {a2.pub(), 1}});
  ASSERT_FALSE(total.addGeneration(Removal(a1.uid, false, {{a1.pub(), 1}, {a2.pub(), 1}})));
  // One ID from the total and one from the generation make two.
  EXPECT_EQ(total.at(a1.uid).deviceServerHalfIDs.at(a1.pub()).size(), 2u);

  // Running lists of different lengths.
  ServerHalfRemovalInfo uneven = Removal(a1.uid, false, {{a1.pub(), 2}, {a2.pub(), 1}});
  // Devices are visited in the order of their key text, and the first one sets the expected
  // length. With a1 first, its 2 IDs are expected and a2 fails with 1; with a2 first, 1 is
  // expected and a1 fails with 2. The test works out the order instead of relying on how the
  // fixture keys sort.
  std::string first = a1.pub().String() < a2.pub().String() ? "2" : "1";
  std::string second = first == "2" ? "1" : "2";
  const TestDevice& later = a1.pub().String() < a2.pub().String() ? a2 : a1;
  EXPECT_EQ(uneven.addGeneration(Removal(a1.uid, false, {{a1.pub(), 1}, {a2.pub(), 1}})).Message(),
            "expected " + first + " keys, got " + second + " for user " + u + " and device " + later.pub().String());
}

TEST(MergeUsersTest, AUserInBothIsAnError) {
  const TestDevice a1 = Device(1, "a1");
  const oxbeam1::UID bob = oxbeam1::MakeTestUID(2);
  UserDeviceKeyServerHalves x, y;
  x[a1.uid][a1.pub()] = tarncrypto::TLFCryptKeyServerHalf();
  // An empty entry counts as a user, so the merged map has two.
  y[bob];
  auto merged = x.mergeUsers(y);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->size(), 2u);
  EXPECT_EQ(x.mergeUsers(x).error().Message(), "user " + a1.uid.String() + " is in both UserDeviceKeyServerHalves");
  // Both sides hold bob without any devices, and that is already a conflict: users are compared,
  // not devices.
  EXPECT_EQ(Removal(bob, true, {}).mergeUsers(Removal(bob, true, {})).error().Message(),
            "user " + bob.String() + " is in both ServerHalfRemovalInfos");
}

TEST(DevicePublicKeysTest, Equals) {
  const TestDevice a1 = Device(1, "a1"), a2 = Device(1, "a2"), b1 = Device(2, "b1");
  UserDevicePublicKeys aliceEmpty, bobEmpty;
  aliceEmpty[a1.uid];
  bobEmpty[b1.uid];
  DevicePublicKeys falseEntry;
  falseEntry[a1.pub()] = false;
  struct Case {
    const char* name;
    UserDevicePublicKeys x, y;
    bool equal;
  };
  const Case cases[] = {
      {"same", KeysOf({a1, b1}), KeysOf({b1, a1}), true},
      {"an empty set equals a missing user", aliceEmpty, bobEmpty, true},
      {"user counts differ", KeysOf({a1}), KeysOf({a1, b1}), false},
      {"device sets differ", KeysOf({a1}), KeysOf({a2}), false},
      {"a device more", KeysOf({a1}), KeysOf({a1, a2}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.x.Equals(c.y), c.equal) << c.name;
    // Equality must not depend on which side is asked. With "a device more", for instance, each
    // side in turn is the smaller set.
    EXPECT_EQ(c.y.Equals(c.x), c.equal) << c.name;
  }
  EXPECT_FALSE(KeysOf({a1}).at(a1.uid).Equals(falseEntry)) << "a key mapped to false is not in the set";
}

}  // namespace
}  // namespace libtarn
