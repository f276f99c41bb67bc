/*
 * Checks the functions that turn an in-memory user into protocol records, from the short
 * version-one forms to the version-two record that also covers past incarnations. The fixture
 * builds alice with hand-made key infos; a test then adds a sig chain with GiveChain and tracks
 * with GiveTracks, or leaves them out, before it exports. Links carry a seqno and key infos but no
 * payload, and a link's ID is its seqno repeated over 32 bytes, so expected IDs follow from the
 * number alone. The failure test damages a good chain and compares the whole error message.
 */
#include "libob/userexim/user_exports.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "libob/keyfamily/testing/fakes.h"
#include "libob/userexim/key_exports.h"
#include "libob/users/uid.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

const oxbeam1::KID kUserDevice("0120e1"), kOldDevice("0120e0"), kPGP("0101e4");

// Alice, with a three-link chain that the caller may split into incarnations,
// a key family and tracks of bob (twice) and carol.
class UserExportsTest : public ::testing::Test {
 protected:
  UserExportsTest() {
    g_.SetClock(&clock_);
    // The id_version 5 comes back as Id in the version vector. The bundle list is empty because
    // the keys are put into the family by hand below.
    const std::string object = R"({"id":")" + UsernameToUID("alice").String() +
                               R"(","basics":{"username":"alice","id_version":5},"public_keys":{"all_bundles":[]}})";
    base::Result<jsonw::Wrapper> json = jsonw::Wrapper::Unmarshal(object);
    EXPECT_TRUE(json.ok());
    base::Result<std::shared_ptr<UserStandard>> u = UserStandard::NewUser(&g_, *json);
    EXPECT_TRUE(u.ok()) << u.error().Message();
    user_ = *u;
    user_->keyFamily = std::make_shared<KeyFamily>(&g_);
    // The family knows both devices but not kPGP. As cki_ lacks kOldDevice, a current chain that
    // carries cki_ reports that device as deleted.
    for (const oxbeam1::KID& kid : {kUserDevice, kOldDevice}) {
      user_->keyFamily->SingleKeys[kid] = std::make_shared<testing::FakeKey>(kid);
      user_->keyFamily->AllKIDs.insert(kid);
    }
    old_cki_->Insert(NewEldestInfo(kOldDevice, 10, 0));
    cki_->Insert(NewEldestInfo(kUserDevice, 20, 0));
    cki_->Insert(NewEldestInfo(kPGP, 30, 0));
    // NewEldestInfo also made this entry, so its eldest mark is taken off again and kUserDevice
    // stays the one eldest key of cki_.
    cki_->Infos.at(kPGP)->Eldest = false;
    cki_->PerUserKeys[1] = oxbeam1::PerUserKey{.Gen = 1, .Seqno = 3};
  }

  // The ID comes from uint8_t(seqno), so seqno 2 gives 32 bytes of 0x02; IDs stay distinct for
  // seqnos up to 255. Track links pass a null cki.
  std::shared_ptr<ChainLink> Link(oxbeam1::Seqno seqno, std::shared_ptr<ComputedKeyInfos> cki) {
    auto link = std::make_shared<ChainLink>(&g_, nullptr, LinkID(base::Bytes(32, uint8_t(seqno))), jsonw::Wrapper());
    link->unpacked = std::make_shared<ChainLinkUnpacked>();
    link->unpacked->seqno = seqno;
    link->cki = std::move(cki);
    return link;
  }

  // Links 1..n in the current chain; with `reset`, links 1 and 2 were an
  // earlier incarnation.
  void GiveChain(int n, bool reset) {
    // chainLinks holds the whole chain even after a reset, and prevSubchains repeats the older
    // links. With n = 4 and a reset, links 1 and 2 carry old_cki_, links 3 and 4 carry cki_, and
    // the current subchain starts at 3. A reset needs n to be at least 2, since the first two
    // links are indexed.
    auto chain = std::make_shared<SigChain>(&g_, user_->id, user_->GetNormalizedName());
    for (int seqno = 1; seqno <= n; ++seqno) chain->chainLinks.push_back(Link(seqno, seqno < 3 && reset ? old_cki_ : cki_));
    chain->currentSubchainStart = 1;
    if (reset) {
      chain->prevSubchains.push_back({chain->chainLinks[0], chain->chainLinks[1]});
      chain->currentSubchainStart = 3;
    }
    user_->sigChainMem = chain;
  }

  void GiveTracks(bool newest_bob_revoked = false) {
    auto [table, err] = IdentityTable::New(&g_, kUserDevice, std::make_shared<SigChain>(&g_, user_->id,
                                                                                      user_->GetNormalizedName()),
                                           nullptr);
    EXPECT_FALSE(err);
    // Carol comes first and bob twice, so the results show both the sorting by name and the choice
    // between two tracks of one user.
    for (const auto& [seqno, name] : std::vector<std::pair<int, std::string>>{{11, "carol"}, {12, "bob"}, {13, "bob"}}) {
      // TrackChainLink is given a raw pointer, so track_links_ has to own the link. When the
      // vector grows, the shared pointers move but the links stay where they are.
      track_links_.push_back(Link(seqno, nullptr));
      table->appendTrack(
          std::make_shared<TrackChainLink>(track_links_.back().get(), NewNormalizedUsername(name), UsernameToUID(name)));
    }
    // This is seqno 13, the newer bob. The flag is set after appendTrack, so it shows only to code
    // that looks at the link later.
    track_links_.back()->revoked = newest_bob_revoked;
    user_->idTable = table;
  }

  // The record expected for a track whose link has seqno `link`; the ID is built by the same byte
  // rule as in Link.
  static oxbeam1::RemoteTrack Track(const std::string& name, int link) {
    return {.Username = name, .Uid = UsernameToUID(name), .LinkID = oxbeam1::LinkID(LinkID(base::Bytes(32, uint8_t(link))).String())};
  }

  // Order matters here: g_ receives the address of clock_, and the objects declared further down
  // receive the address of g_. Members are destroyed in reverse order, so the clock and the
  // context outlive their users.
  base::FakeClock clock_{base::Time::FromUnix(1700000000)};
  std::shared_ptr<libob::testing::RecordingLogger> log_ = std::make_shared<libob::testing::RecordingLogger>();
  GlobalContext g_{log_};
  std::shared_ptr<ComputedKeyInfos> cki_ = std::make_shared<ComputedKeyInfos>(&g_);
  std::shared_ptr<ComputedKeyInfos> old_cki_ = std::make_shared<ComputedKeyInfos>(&g_);
  std::shared_ptr<UserStandard> user_;
  std::vector<std::shared_ptr<ChainLink>> track_links_;
};

TEST_F(UserExportsTest, VersionOneRecords) {
  GiveChain(3, false);
  GiveTracks();
  EXPECT_EQ(Export(*user_), (oxbeam1::User{.Uid = user_->id, .Username = "alice"}));
  // SigChain is 3 because the chain has three links.
  const oxbeam1::UserVersionVector uvv{.Id = 5, .SigHints = 0, .SigChain = 3, .CachedAt = 0};
  EXPECT_EQ(ExportToVersionVector(*user_), uvv);

  const oxbeam1::UserPlusAllKeys all = ExportToUserPlusAllKeys(*user_);
  const oxbeam1::UserPlusKeys& upk = all.Base;
  EXPECT_EQ(upk, ExportToUserPlusKeys(*user_));
  EXPECT_EQ(upk.Uid, user_->id);
  EXPECT_EQ(upk.EldestSeqno, 1);
  // kPGP is in cki_ too but must not be counted as a device key.
  ASSERT_EQ(upk.DeviceKeys.size(), 1u);
  EXPECT_EQ(upk.DeviceKeys[0].KID, kUserDevice);
  ASSERT_EQ(upk.DeletedDeviceKeys.size(), 1u);  // listed by the server, not by the chain
  EXPECT_EQ(upk.DeletedDeviceKeys[0].KID, kOldDevice);
  EXPECT_EQ(upk.PerUserKeys.size(), 1u);
  EXPECT_EQ(upk.Uvv, uvv);
  // The newest bob track wins; tracks come by name.
  EXPECT_EQ(all.RemoteTracks.base(), (std::vector<oxbeam1::RemoteTrack>{Track("bob", 13), Track("carol", 11)}));
}

TEST_F(UserExportsTest, WithoutChainOrKeys) {
  GiveTracks(true);
  // No chain was given, so the keys in the family do not appear as device keys: without a chain
  // there are no computed key infos to vouch for them.
  const oxbeam1::UserPlusAllKeys all = ExportToUserPlusAllKeys(*user_);
  EXPECT_TRUE(all.Base.DeviceKeys.empty());
  EXPECT_EQ(all.Base.PGPKeyCount, 0);
  EXPECT_EQ(all.Base.EldestSeqno, 0);
  EXPECT_TRUE(all.PGPKeys.empty());
  // The revoked newer bob track gives way to the older one.
  EXPECT_EQ(all.RemoteTracks.base(), (std::vector<oxbeam1::RemoteTrack>{Track("bob", 12), Track("carol", 11)}));

  // With the identity table gone as well, the version-two export still has to succeed and give an
  // empty record, not an error.
  user_->idTable = nullptr;
  base::Result<oxbeam1::UserPlusKeysV2AllIncarnations> v2 = ExportToUPKV2AllIncarnations(*user_);
  ASSERT_TRUE(v2.ok()) << v2.error().Message();
  EXPECT_EQ(v2->Current.EldestSeqno, 0);
  EXPECT_TRUE(v2->Current.DeviceKeys.empty());
  EXPECT_TRUE(v2->Current.RemoteTracks.empty());
  EXPECT_TRUE(v2->SeqnoLinkIDs.empty());
  EXPECT_TRUE(v2->PastIncarnations.empty());
  EXPECT_EQ(v2->Uvv.CachedAt, 0);
}

TEST_F(UserExportsTest, AllIncarnations) {
  struct Case {
    std::string name;
    bool reset;
    oxbeam1::Seqno eldest;
    size_t past;
  };
  // Without a reset the current incarnation starts at link 1 and there is no past one. After a
  // reset it starts at link 3, and links 1 and 2 make up one past incarnation.
  const std::vector<Case> cases = {{"never reset", false, 1, 0}, {"reset once", true, 3, 1}};
  for (const Case& c : cases) {
    GiveChain(4, c.reset);
    GiveTracks();
    base::Result<oxbeam1::UserPlusKeysV2AllIncarnations> v2 = ExportToUPKV2AllIncarnations(*user_);
    ASSERT_TRUE(v2.ok()) << c.name << ": " << v2.error().Message();
    EXPECT_EQ(v2->Current.EldestSeqno, c.eldest) << c.name;
    EXPECT_EQ(v2->Current.DeviceKeys.size(), 1u) << c.name;
    EXPECT_EQ(v2->Current.DeviceKeys.at(kUserDevice), exportDeviceKeyV2(*cki_, kUserDevice)) << c.name;
    EXPECT_TRUE(v2->Current.PGPKeys.contains(kPGP)) << c.name;
    EXPECT_EQ(v2->Current.PerUserKeys.size(), 1u) << c.name;
    EXPECT_EQ(v2->Current.RemoteTracks.at(UsernameToUID("bob")), Track("bob", 13)) << c.name;
    EXPECT_EQ(v2->Current.RemoteTracks.size(), 2u) << c.name;
    EXPECT_EQ(v2->MinorVersion, oxbeam1::UPK2MinorVersion::V2) << c.name;
    // The map spans the whole chain, so it has four entries in both cases; after the reset, seqno
    // 2 belongs to the past incarnation and must still be found.
    ASSERT_EQ(v2->SeqnoLinkIDs.size(), 4u) << c.name;
    EXPECT_EQ(v2->SeqnoLinkIDs.at(2).String(), LinkID(base::Bytes(32, uint8_t(2))).String()) << c.name;
    ASSERT_EQ(v2->PastIncarnations.size(), c.past) << c.name;
    if (c.past == 1) {
      // The past record takes its keys from old_cki_, which the earlier links carry, and has no
      // tracks although the user has some now.
      const oxbeam1::UserPlusKeysV2& past = v2->PastIncarnations[0];
      EXPECT_EQ(past.EldestSeqno, 1);
      EXPECT_EQ(past.Username, "alice");
      EXPECT_TRUE(past.DeviceKeys.contains(kOldDevice));
      EXPECT_FALSE(past.DeviceKeys.contains(kUserDevice));
      EXPECT_TRUE(past.RemoteTracks.empty());
    }
  }
}

TEST_F(UserExportsTest, AllIncarnationsFailures) {
  const std::string who = "uid " + UsernameToUID("alice").String() + " username alice";
  struct Case {
    std::string name;
    std::function<void(SigChain&)> spoil;
    std::string err;
  };
  // Erasing from chainLinks leaves prevSubchains whole, so the sequence check is what fails.
  // Without link 1 the walk meets 2 first; erasing index 2 removes seqno 3, so 4 follows 2.
  const std::vector<Case> cases = {
      {"empty past incarnation", [](SigChain& c) { c.prevSubchains.insert(c.prevSubchains.begin(), ChainLinks{}); },
       "Tried to export empty subchain for " + who},
      {"first link missing", [](SigChain& c) { c.chainLinks.erase(c.chainLinks.begin()); },
       "Encountered out-of-sequence chain link 2 while exporting " + who},
      {"gap", [](SigChain& c) { c.chainLinks.erase(c.chainLinks.begin() + 2); },
       "Encountered out-of-sequence chain link 4 while exporting " + who},
  };
  for (const Case& c : cases) {
    // A new chain is built for each case, so the damage done by one does not reach the next.
    GiveChain(4, true);
    c.spoil(*user_->sigChainMem);
    base::Result<oxbeam1::UserPlusKeysV2AllIncarnations> v2 = ExportToUPKV2AllIncarnations(*user_);
    ASSERT_FALSE(v2.ok()) << c.name;
    EXPECT_EQ(v2.error().Message(), c.err) << c.name;
  }
}

}  // namespace
}  // namespace libob
