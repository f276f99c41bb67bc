/*
 * Drives ComputedKeyInfos through delegation, device filtering, shallow copying, insertion of an
 * eldest PGP key and a JSON round trip, then checks how Device merges field by field. The fixture
 * builds fresh infos for each test, and Arg supplies a ready delegation of kB by kA that the tests
 * alter before passing it on. Expected values are written out by hand, so a change to a stored
 * time, a key order or a sharing rule shows up as a failed comparison.
 */
#include "libob/keyfamily/key_infos.h"

#include <gtest/gtest.h>

#include "jsonw/wrapper.h"
#include "libob/keyfamily/testing/fakes.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

// kA acts as eldest key, signer and parent, while kB is the key being delegated. The golden JSON
// lists kA's entry before kB's.
const oxbeam1::KID kA("0120aa"), kB("0121bb");
// Two distinct IDs of 66 hex digits each, so a test can tell which delegation left which entry.
const oxbeam1::SigID kSig1(std::string(64, '1') + "0f"), kSig2(std::string(64, '2') + "0f");

class KeyInfosTest : public ::testing::Test {
 protected:
  // With is_sibkey false, kB becomes a subkey, which is why the tests expect kA's Subkey to name
  // it. The numbers all differ, so a swapped field is noticed: 100 and 5 are the time's Unix and
  // Chain parts, 200 the expiry, 4 the first appearance and 2 the chain position.
  DelegationArg Arg(const oxbeam1::SigID& sig) {
    return DelegationArg{.kid = kB,
                         .tm = OxbeamTime{100, 5},
                         .sig_id = sig,
                         .signing_kid = kA,
                         .parent_kid = kA,
                         .is_sibkey = false,
                         .ctime = base::Time::FromUnix(100),
                         .etime = base::Time::FromUnix(200),
                         .merkle_hash_meta = oxbeam1::HashMeta(base::Bytes{0xab, 0xcd}),
                         .first_appeared_unverified = 4,
                         .sig_chain_location = {.Seqno = 2, .SeqType = oxbeam1::SeqType::PUBLIC}};
  }

  // Must stay declared before cki_, which takes its address: members are built in declaration
  // order and destroyed in reverse.
  GlobalContext g_{std::make_shared<libob::testing::RecordingLogger>()};
  ComputedKeyInfos cki_{&g_};
};

TEST_F(KeyInfosTest, DelegateRecordsEverySignature) {
  cki_.InsertLocalEldestKey(kA);
  ASSERT_FALSE(cki_.Delegate(Arg(kSig1)));
  // Revoked by hand, so the active status expected below can only come from the second Delegate
  // call.
  cki_.Infos.at(kB)->Status = KeyStatusRevoked;
  DelegationArg again = Arg(kSig2);
  again.tm = OxbeamTime{300, 9};
  again.ctime = base::Time::FromUnix(300);
  // A zero time is stored as -62135596800 seconds rather than 0, and GetETime has to turn that
  // back into a zero time.
  again.etime = base::Time();
  ASSERT_FALSE(cki_.Delegate(again));

  const ComputedKeyInfo& info = *cki_.Infos.at(kB);
  EXPECT_EQ(info.Status, KeyStatusActive);
  EXPECT_EQ(info.CTime, 300);
  EXPECT_EQ(info.ETime, -62135596800);
  EXPECT_TRUE(info.GetETime().IsZero());
  EXPECT_EQ(info.DelegatedAt, (OxbeamTime{100, 5}));  // the first delegation's
  EXPECT_EQ(info.DelegationsList, (std::vector<Delegation>{{kA, kSig1}, {kA, kSig2}}));
  EXPECT_EQ(info.Delegations.size(), 2u);
  // The values are pointers, so equality means both signatures lead to one shared record and not
  // to two equal ones.
  EXPECT_EQ(cki_.Sigs.at(kSig1), cki_.Sigs.at(kSig2));
  EXPECT_EQ(cki_.Infos.at(kA)->Subkey, kB);
  EXPECT_FALSE(cki_.dirty);

  // A parent never delegated: only the child learns of it.
  DelegationArg orphan = Arg(kSig1);
  orphan.kid = oxbeam1::KID("0121cc");
  orphan.parent_kid = oxbeam1::KID("0120dd");
  ASSERT_FALSE(cki_.Delegate(orphan));
  EXPECT_EQ(cki_.Infos.at(orphan.kid)->Parent, orphan.parent_kid);
  // The three are kA, kB and the orphan; no record was made for the parent 0120dd.
  EXPECT_EQ(cki_.Infos.size(), 3u);
}

TEST_F(KeyInfosTest, PaperDevicesAndCopies) {
  auto add = [&](const std::string& id, int status, const std::string& type) {
    cki_.Devices[oxbeam1::DeviceID(id)] = std::make_shared<Device>(
        Device{.ID = oxbeam1::DeviceID(id), .Status = status, .Type = type});
  };
  // Only p1 may pass the filter: p2 and p3 have the right type but not status 1, and d1 has status
  // 1 but the wrong type.
  add("p1", 1, "backup");
  add("p2", 0, "backup");
  add("p3", 2, "backup");
  add("d1", 1, "desktop");
  std::vector<Device> paper = cki_.PaperDevices();
  ASSERT_EQ(paper.size(), 1u);
  EXPECT_EQ(paper[0].ID.String(), "p1");

  cki_.InsertLocalEldestKey(kA);
  std::shared_ptr<ComputedKeyInfos> copy = cki_.ShallowCopy();
  // Emptying the copy's map must leave the original's four devices in place, so the maps are
  // separate even though what they point to is not.
  copy->Devices.clear();
  copy->Infos.at(kA)->CTime = 42;  // records are shared
  EXPECT_EQ(cki_.Devices.size(), 4u);
  EXPECT_EQ(cki_.Infos.at(kA)->CTime, 42);
  EXPECT_FALSE(copy->IsStaleVersion());
  // The copy carried over the current version, 1 in the golden JSON below; 0 must count as stale.
  copy->Version = 0;
  EXPECT_TRUE(copy->IsStaleVersion());
}

TEST_F(KeyInfosTest, ServerEldestKey) {
  // Has to be in place before a PGP key is inserted, since identity checks go through the
  // installed operations. Its destructor uninstalls it when the test ends.
  testing::ScopedFakePGPKeyOps ops;
  // Without a fingerprint the fake does not count as a PGP key.
  auto nacl = std::make_shared<testing::FakeKey>(kA);
  EXPECT_EQ(cki_.InsertServerEldestKey(*nacl, "alice").Message(),
            "Bad key family: InsertServerEldestKey found a non-PGP key.");
  // It has a fingerprint but no names yet, so no identity for alice is found and the key is
  // refused as not matching.
  auto pgp = testing::FakePGPKey("0101ee", 1, "h");
  EXPECT_EQ(cki_.InsertServerEldestKey(*pgp, "alice").Message(),
            "Bad key family: InsertServerEldestKey found a non-matching eldest key.");
  // Adding the name to the same object is enough to make it match; the identity's times 10 and 20
  // then become the record's CTime and ETime.
  pgp->names = {"alice"};
  pgp->identity_times = {.ctime = 10, .etime = 20};
  ASSERT_FALSE(cki_.InsertServerEldestKey(*pgp, "alice"));
  const ComputedKeyInfo& info = *cki_.Infos.at(pgp->GetKID());
  EXPECT_TRUE(info.Eldest && info.Sibkey);
  EXPECT_EQ(info.CTime, 10);
  EXPECT_EQ(info.ETime, 20);
}

TEST_F(KeyInfosTest, JSONRoundTrip) {
  cki_.InsertLocalEldestKey(kA);
  ASSERT_FALSE(cki_.Delegate(Arg(kSig1)));
  // Giving kA a revocation while kB has none puts both the filled and the null form of these
  // fields into the golden text.
  cki_.Infos.at(kA)->RevokedAt = OxbeamTime{150, 6};
  cki_.Infos.at(kA)->RevokedAtSigChainLocation = oxbeam1::SigChainLocation{.Seqno = 3, .SeqType = oxbeam1::SeqType::PUBLIC};
  cki_.Devices[oxbeam1::DeviceID("d1")] = std::make_shared<Device>(
      Device{.ID = oxbeam1::DeviceID("d1"), .Kid = kA, .Description = "home", .Status = 1, .Type = "desktop",
             .CTime = 1000, .MTime = 2000});
  cki_.KIDToDeviceID[kA] = oxbeam1::DeviceID("d1");
  ASSERT_FALSE(cki_.DelegatePerUserKey(
      {.Gen = 12, .Seqno = 3, .SigKID = kA, .EncKID = kB, .SignedByKID = kA}));

  base::Result<std::string> json = cki_.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Kept apart because the same record is written out twice, under Infos by its KID and under Sigs
  // by its signature.
  const std::string info_b =
      R"({"ActivePGPHash":"","CTime":100,"DelegatedAt":{"Chain":5,"Unix":100},"DelegatedAtHashMeta":"abcd",)"
      R"("DelegatedAtSigChainLocation":{"seqType":1,"seqno":2},"Delegations":{")" + kSig1.String() +
      R"(":"0120aa"},"DelegationsList":[{"KID":"0120aa","SigID":")" + kSig1.String() +
      R"("}],"ETime":200,"Eldest":false,"FirstAppearedUnverified":4,"KID":"0121bb","Parent":"0120aa",)"
      R"("RevokedAt":null,"RevokedAtHashMeta":"","RevokedAtSigChainLocation":null,"RevokedBy":"","Sibkey":false,)"
      R"("Status":0,"Subkey":""})";
  // Object keys stand in byte order, capitals first, so ETime comes before Eldest and seqType
  // before seqno. Unset KIDs and hashes appear as empty strings, and the per-user key's generation
  // 12 becomes the string key "12".
  const std::string golden =
      R"({"Devices":{"d1":{"ctime":1000,"id":"d1","kid":"0120aa","mtime":2000,"name":"home","status":1,)"
      R"("type":"desktop"}},"Infos":{"0120aa":{"ActivePGPHash":"","CTime":0,"DelegatedAt":null,)"
      R"("DelegatedAtHashMeta":"","DelegatedAtSigChainLocation":{"seqType":0,"seqno":0},"Delegations":{},)"
      R"("DelegationsList":[],"ETime":0,"Eldest":true,"FirstAppearedUnverified":0,"KID":"0120aa","Parent":"",)"
      R"("RevokedAt":{"Chain":6,"Unix":150},"RevokedAtHashMeta":"","RevokedAtSigChainLocation":{"seqType":1,)"
      R"("seqno":3},"RevokedBy":"","Sibkey":true,"Status":0,"Subkey":"0121bb"},"0121bb":)" + info_b +
      R"(},"KIDToDeviceID":{"0120aa":"d1"},"PerUserKeys":{"12":{"encKID":"0121bb","gen":12,"seqno":3,)"
      R"("sigKID":"0120aa","signedByKID":"0120aa"}},"Sigs":{")" + kSig1.String() + R"(":)" + info_b +
      R"(},"Version":1})";
  EXPECT_EQ(*json, golden);

  base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(*json);
  ASSERT_TRUE(w.ok());
  base::Result<std::shared_ptr<ComputedKeyInfos>> back = ComputedKeyInfos::UnmarshalJSON(*w);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // The text holds two copies of kB's record, yet decoding must join them into one object, or a
  // later change through Infos would not be seen through Sigs.
  EXPECT_EQ((*back)->Sigs.at(kSig1), (*back)->Infos.at(kB));
  base::Result<std::string> again = (*back)->MarshalJSON();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, golden);
}

TEST_F(KeyInfosTest, BadJSONIsAnError) {
  // In turn: a version that is a string, an array where Infos needs an object, a creation time
  // that is a string, and a per-user key filed under 2 whose gen is 3.
  for (const std::string text : {R"({"Version":"one"})", R"({"Version":1,"Infos":[1]})",
                                 R"({"Version":1,"Infos":{"0120aa":{"CTime":"x"}}})",
                                 R"({"Version":1,"PerUserKeys":{"2":{"gen":3}}})"}) {
    SCOPED_TRACE(text);
    base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(text);
    // Each text is well-formed JSON, so the failure has to come from UnmarshalJSON and not from
    // the parser.
    ASSERT_TRUE(w.ok());
    EXPECT_FALSE(ComputedKeyInfos::UnmarshalJSON(*w).ok());
  }
}

TEST(DeviceMerge, NewerFieldsWin) {
  Device old{.ID = oxbeam1::DeviceID("d"), .Kid = oxbeam1::KID("0120aa"), .Description = "a", .Status = 1,
             .Type = "desktop", .CTime = 50, .MTime = 60};
  // Kid, Description and Status are unset here and must leave the old values alone. Type changes
  // although MTime 55 is older than 60, and the later MTime stays.
  old.Merge(Device{.Type = "mobile", .CTime = 40, .MTime = 55});
  EXPECT_EQ(old.Type, "mobile");
  EXPECT_EQ(old.Kid.String(), "0120aa");
  EXPECT_EQ(old.Description, "a");
  EXPECT_EQ(old.Status, 1);
  EXPECT_EQ(old.CTime, 40);
  EXPECT_EQ(old.MTime, 60);
  // CTime is unset this time, so the 40 from the first merge survives, while MTime moves from 60
  // to 70.
  old.Merge(Device{.Kid = oxbeam1::KID("0120bb"), .Description = "b", .Status = 2, .Type = "mobile", .MTime = 70});
  EXPECT_EQ(old.Kid.String(), "0120bb");
  EXPECT_EQ(old.Status, 2);
  EXPECT_EQ(old.CTime, 40);
  EXPECT_EQ(old.MTime, 70);
}

}  // namespace
}  // namespace libob
