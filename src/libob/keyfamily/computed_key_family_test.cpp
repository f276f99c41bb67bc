#include "libob/keyfamily/computed_key_family.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "libob/errors/key_errors.h"
#include "libob/keyfamily/testing/fakes.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

using testing::FakeKey;
using testing::FakeLink;
using testing::FakePGPKey;

const oxbeam1::KID kEldest("0120e1"), kSub("0121e2"), kSib2("0120e3"), kPGP("0101e4");

oxbeam1::SigID Sig(int n) { return oxbeam1::SigID(std::string(64, char('a' + n)) + "0f"); }

// A family with an eldest key, a second sibkey, a subkey of the eldest and a
// PGP sibkey, on a fake clock at `now`.
class ComputedKeyFamilyTest : public ::testing::Test {
 protected:
  ComputedKeyFamilyTest() {
    g_.SetClock(&clock_);
    for (const oxbeam1::KID& kid : {kEldest, kSub, kSib2}) {
      auto key = std::make_shared<FakeKey>(kid);
      key->can_encrypt = kid == kSub;
      kf_->SingleKeys[kid] = key;
      kf_->AllKIDs.insert(kid);
    }
    auto set = std::make_shared<PGPKeySet>(&g_);
    pgp_v1_ = FakePGPKey(kPGP.String(), 4, "hash1");
    EXPECT_FALSE(set->addKey(pgp_v1_));
    kf_->PGPKeySets[kPGP] = set;
    kf_->AllKIDs.insert(kPGP);
    kf_->pgp2kid[*pgp_v1_->fingerprint] = kPGP;

    FakeLink eldest;
    eldest.kid = kEldest;
    eldest.ctime = base::Time::FromUnix(now_ - 100);
    EXPECT_FALSE(ckf_.InsertEldestLink(eldest, "alice"));
    EXPECT_FALSE(ckf_.Delegate(Link(kSub, Sig(1), KeyRole::kSubkey, kEldest)));
    EXPECT_FALSE(ckf_.Delegate(Link(kSib2, Sig(2), KeyRole::kSibkey)));
    EXPECT_FALSE(ckf_.Delegate(Link(kPGP, Sig(3), KeyRole::kSibkey)));
  }

  FakeLink Link(const oxbeam1::KID& kid, const oxbeam1::SigID& sig, KeyRole role, oxbeam1::KID parent = {}) {
    FakeLink l;
    l.kid = kEldest;
    l.delegated = kid;
    l.sig = sig;
    l.role = role;
    l.parent = parent;
    l.ctime = base::Time::FromUnix(now_ - 50);
    l.merkle_seqno = 7;
    return l;
  }
  FakeLink DeviceLink(const std::string& id, const oxbeam1::KID& kid, int status = 1) {
    FakeLink l;
    l.device = Device{.ID = oxbeam1::DeviceID(id), .Kid = kid, .Status = status, .Type = "desktop"};
    return l;
  }

  const int64_t now_ = 1700000000;
  base::FakeClock clock_{base::Time::FromUnix(now_)};
  std::shared_ptr<libob::testing::RecordingLogger> log_ = std::make_shared<libob::testing::RecordingLogger>();
  GlobalContext g_{log_};
  testing::ScopedFakePGPKeyOps ops_;
  std::shared_ptr<FakeKey> pgp_v1_;
  std::shared_ptr<KeyFamily> kf_ = std::make_shared<KeyFamily>(&g_);
  std::shared_ptr<ComputedKeyInfos> cki_ = std::make_shared<ComputedKeyInfos>(&g_);
  ComputedKeyFamilyStandard ckf_{&g_, kf_, cki_};
};

TEST_F(ComputedKeyFamilyTest, StandingAtATime) {
  cki_->Infos.at(kSib2)->ETime = now_ - 1;
  struct Case {
    std::string name;
    oxbeam1::KID kid;
    base::Time t;
    std::string err;  // empty: an active sibkey
  };
  const std::vector<Case> cases = {
      {"eldest never expires", kEldest, base::Time::FromUnix(now_ + 100000000), ""},
      {"at the expiry second", kSib2, base::Time::FromUnix(now_ - 1), ""},
      {"a second after expiry", kSib2, base::Time::FromUnix(now_),
       "Key expired: The key '0120e3' expired at " + base::Time::FromUnix(now_ - 1).String()},
      {"a subkey", kSub, base::Time::FromUnix(now_), "Bad key found: The key '0121e2' wasn't delegated as a sibkey"},
      {"unknown", oxbeam1::KID("0120ff"), base::Time::FromUnix(now_), "The key '0120ff' wasn't found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<KeyAndInfo> found = ckf_.FindActiveSibkeyAtTime(c.kid, c.t);
    if (c.err.empty()) {
      ASSERT_TRUE(found.ok()) << found.error().Message();
      EXPECT_EQ(found->key->GetKID(), c.kid);
      EXPECT_EQ(ckf_.GetKeyRoleAtTime(c.kid, c.t), KeyRole::kSibkey);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().Message(), c.err);
    }
  }
  EXPECT_TRUE(base::isType<KeyExpiredError>(ckf_.getCkiIfActiveNow(kSib2).error()));
  EXPECT_EQ(ckf_.GetKeyRole(kSub), KeyRole::kSubkey);
  EXPECT_EQ(ckf_.GetKeyRole(kSib2), KeyRole::kNone);
}

TEST_F(ComputedKeyFamilyTest, RevocationBeatsRoleAndRedelegationReactivates) {
  FakeLink revoke;
  revoke.kid = kEldest;
  revoke.revocations = {Sig(2), Sig(9), oxbeam1::SigID()};  // Sig(9) delegated nothing: ignored
  revoke.ctime = base::Time::FromUnix(now_ - 10);
  revoke.merkle_seqno = 8;
  ASSERT_FALSE(ckf_.Revoke(revoke));
  base::Result<KeyAndInfo> found = ckf_.FindActiveSibkey(kSib2);
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(base::isType<KeyRevokedError>(found.error()));
  EXPECT_EQ(ckf_.GetKeyRole(kSib2), KeyRole::kNone);
  const ComputedKeyInfo& info = *cki_->Infos.at(kSib2);
  EXPECT_EQ(info.RevokedAt, (OxbeamTime{now_ - 10, 8}));
  EXPECT_EQ(info.RevokedBy, kEldest);
  EXPECT_TRUE(info.RevokedAtSigChainLocation.has_value());

  ASSERT_FALSE(ckf_.Delegate(Link(kSib2, Sig(5), KeyRole::kSibkey)));
  EXPECT_TRUE(ckf_.FindActiveSibkey(kSib2).ok());
  EXPECT_EQ(info.DelegationsList.size(), 2u);
  EXPECT_EQ(cki_->Sigs.at(Sig(2)), cki_->Sigs.at(Sig(5)));
  EXPECT_EQ(info.DelegatedAt, (OxbeamTime{now_ - 50, 7}));

  // By key ID; no chain position.
  FakeLink by_kid;
  by_kid.kid = kEldest;
  by_kid.revoke_kids = {kSub};
  ASSERT_FALSE(ckf_.Revoke(by_kid));
  EXPECT_EQ(cki_->Infos.at(kSub)->Status, KeyStatusRevoked);
  EXPECT_FALSE(cki_->Infos.at(kSub)->RevokedAtSigChainLocation.has_value());

  // A signature whose info lost it is a bad revocation; a hash error is returned.
  cki_->Infos.at(kSib2)->Delegations.erase(Sig(5));
  revoke.revocations = {Sig(5)};
  EXPECT_EQ(ckf_.Revoke(revoke).Message(),
            "Bad revocation: Can't find sigID " + Sig(5).String() + " in delegation list");
  revoke.revocations = {Sig(3)};
  revoke.hash_meta = base::NewError("no merkle root");
  EXPECT_EQ(ckf_.Revoke(revoke).Message(), "no merkle root");
}

TEST_F(ComputedKeyFamilyTest, DelegationErrors) {
  EXPECT_EQ(ckf_.Delegate(Link(oxbeam1::KID(), Sig(6), KeyRole::kSibkey)).Message(),
            "Bad key family: Delegated KID is nil *testing.FakeLink");
  EXPECT_TRUE(log_->Has("Delegated KID is nil in a *testing.FakeLink")) << "reported through the logger";
  EXPECT_EQ(ckf_.Delegate(Link(oxbeam1::KID("0120aa"), Sig(6), KeyRole::kSibkey)).Message(),
            "Bad key family: Delegated KID 0120aa is not in the key family");
  FakeLink eldest;
  eldest.kid = oxbeam1::KID("0120aa");
  EXPECT_EQ(ckf_.InsertEldestLink(eldest, "alice").Message(), "Bad key family: No key found for 0120aa");
  EXPECT_EQ(cki_->Infos.at(kEldest)->Subkey, kSub);
  EXPECT_EQ(cki_->Infos.at(kSub)->Parent, kEldest);
}

TEST_F(ComputedKeyFamilyTest, ActivePGPVersion) {
  base::Result<std::shared_ptr<GenericKey>> merged = ckf_.FindKeyWithKIDUnsafe(kPGP);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(*merged, kf_->PGPKeySets.at(kPGP)->PermissivelyMergedKey);

  ckf_.SetActivePGPHash(kPGP, "hash1");
  merged = ckf_.FindKeyWithKIDUnsafe(kPGP);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(*merged, pgp_v1_);

  ckf_.SetActivePGPHash(kPGP, "hash2");
  EXPECT_TRUE(log_->Has("Didn't have a PGP key for 0101e4 with hash hash2"));
  EXPECT_TRUE(base::isType<NoKeyError>(ckf_.FindKeyWithKIDUnsafe(kPGP).error()));
  ckf_.ClearActivePGPHash(kPGP);
  EXPECT_TRUE(ckf_.FindKeyWithKIDUnsafe(kPGP).ok());

  base::Result<oxbeam1::KID> kid = ckf_.FindKIDFromFingerprint(*pgp_v1_->fingerprint);
  ASSERT_TRUE(kid.ok());
  EXPECT_EQ(*kid, kPGP);
  EXPECT_TRUE(base::isType<NoKeyError>(ckf_.FindKIDFromFingerprint(PGPFingerprint()).error()));

  EXPECT_EQ(ckf_.GetActivePGPKeys(false).size(), 1u);
  cki_->Infos.at(kPGP)->Sibkey = false;
  EXPECT_EQ(ckf_.GetActivePGPKeys(false).size(), 1u);
  EXPECT_TRUE(ckf_.GetActivePGPKeys(true).empty());
}

TEST_F(ComputedKeyFamilyTest, DevicesFollowTheirKeys) {
  ASSERT_FALSE(ckf_.UpdateDevices(DeviceLink("d1", kEldest)));
  auto device_of = [&](const oxbeam1::KID& kid) -> std::string {
    base::Result<std::optional<Device>> d = ckf_.GetDeviceForKey(kid);
    if (!d.ok()) return d.error().Message();
    return *d ? (*d)->ID.String() : "none";
  };
  EXPECT_EQ(device_of(kEldest), "d1");
  EXPECT_EQ(device_of(kSub), "d1");  // through its parent
  EXPECT_EQ(device_of(kSib2), "No device found for key ID 0120e3");

  base::Result<std::vector<oxbeam1::KID>> keys = ckf_.GetAllActiveKeysForDevice(oxbeam1::DeviceID("d1"));
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, (std::vector<oxbeam1::KID>{kEldest, kSub}));
  base::Result<std::shared_ptr<GenericKey>> enc = ckf_.GetEncryptionSubkeyForDevice(oxbeam1::DeviceID("d1"));
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ((*enc)->GetKID(), kSub);
  EXPECT_TRUE(ckf_.HasActiveEncryptionSubkey());

  // Re-sent with a new key: the device moves.
  ASSERT_FALSE(ckf_.UpdateDevices(DeviceLink("d1", kSib2)));
  EXPECT_EQ(device_of(kSib2), "d1");
  EXPECT_EQ(cki_->KIDToDeviceID.count(kEldest), 0u);
  base::Result<std::shared_ptr<GenericKey>> sib = ckf_.GetSibkeyForDevice(oxbeam1::DeviceID("d1"));
  ASSERT_TRUE(sib.ok());
  EXPECT_EQ((*sib)->GetKID(), kSib2);

  // Without a key the record changes and the key map does not.
  ASSERT_FALSE(ckf_.UpdateDevices(DeviceLink("d1", oxbeam1::KID(), 2)));
  EXPECT_EQ(cki_->Devices.at(oxbeam1::DeviceID("d1"))->Status, 2);
  EXPECT_EQ(device_of(kSib2), "d1");
  EXPECT_FALSE(ckf_.HasActiveDevice());

  EXPECT_EQ(ckf_.GetSibkeyForDevice(oxbeam1::DeviceID("d9")).error().Message(), "No device found for device ID d9");
  EXPECT_EQ(ckf_.GetAllActiveKeysForDevice(oxbeam1::DeviceID("d9")).error().Message(), "Device d9 does not exist.");
  ASSERT_FALSE(ckf_.UpdateDevices(DeviceLink("d2", oxbeam1::KID())));
  EXPECT_EQ(ckf_.GetSibkeyForDevice(oxbeam1::DeviceID("d2")).error().Message(), "invalid kid for device d2");
}

TEST_F(ComputedKeyFamilyTest, ResetLeavesDeletedAndRevokedKeys) {
  FakeLink revoke;
  revoke.kid = kEldest;
  revoke.revoke_kids = {kSib2};
  ASSERT_FALSE(ckf_.Revoke(revoke));
  std::vector<RevokedKey> revoked = ckf_.GetRevokedKeys();
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].Key->GetKID(), kSib2);
  EXPECT_EQ(revoked[0].RevokedBy, kEldest);
  EXPECT_TRUE(ckf_.GetDeletedKeys().empty());

  // A new subchain after a reset knows only its own eldest key.
  ComputedKeyFamilyStandard after(&g_, kf_, std::make_shared<ComputedKeyInfos>(&g_));
  FakeLink eldest;
  eldest.kid = kSib2;
  ASSERT_FALSE(after.InsertEldestLink(eldest, "alice"));
  EXPECT_EQ(after.GetDeletedKeys().size(), 3u);
  EXPECT_TRUE(after.GetRevokedKeys().empty());
  EXPECT_TRUE(log_->Has("KID 0120e1 not in cki.Infos (likely belongs to a previous subchain). Skipping."));
}

TEST_F(ComputedKeyFamilyTest, SenderTypeOfInactiveKeys) {
  cki_->Infos.at(kSib2)->ETime = now_ - 1;
  FakeLink revoke;
  revoke.revoke_kids = {kSub};
  ASSERT_FALSE(ckf_.Revoke(revoke));
  cki_->Infos.at(kPGP)->Status = 5;
  struct Case {
    oxbeam1::KID kid;
    std::optional<oxbeam1::VeldraSenderType> type;
    std::string err;
  };
  const std::vector<Case> cases = {
      {kEldest, std::nullopt, ""},
      {kSub, oxbeam1::VeldraSenderType::REVOKED, ""},
      {kSib2, oxbeam1::VeldraSenderType::EXPIRED, ""},
      {kPGP, std::nullopt, "Key 0101e4 neither active nor revoked (5)"},
      {oxbeam1::KID("0120aa"), std::nullopt, "Key 0120aa not found in key infos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kid.String());
    base::Result<std::optional<oxbeam1::VeldraSenderType>> got = ckf_.GetVeldraSenderTypeIfInactive(c.kid);
    if (!c.err.empty()) {
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.type);
  }
}

TEST_F(ComputedKeyFamilyTest, ListsAndNames) {
  EXPECT_EQ(ckf_.GetAllSibkeysUnchecked().size(), 3u);
  EXPECT_EQ(ckf_.GetAllSubkeysUnchecked().size(), 1u);
  EXPECT_EQ(ckf_.GetAllActiveSibkeys().size(), 3u);
  EXPECT_EQ(ckf_.GetAllActiveSubkeys().size(), 1u);
  EXPECT_TRUE(ckf_.HasActiveKey());

  EXPECT_FALSE(ckf_.FindOxbeamName("alice"));
  std::dynamic_pointer_cast<FakeKey>(kf_->PGPKeySets.at(kPGP)->PermissivelyMergedKey)->names.insert("alice");
  EXPECT_TRUE(ckf_.FindOxbeamName("alice"));

  std::shared_ptr<ComputedKeyFamilyStandard> copy = ckf_.ShallowCopy();
  copy->cki()->Infos.clear();
  EXPECT_EQ(cki_->Infos.size(), 4u);
  EXPECT_FALSE(copy->HasActiveKey());
}

TEST_F(ComputedKeyFamilyTest, PerUserKeys) {
  EXPECT_FALSE(ckf_.GetLatestPerUserKey());
  auto puk = [](int gen) {
    return oxbeam1::PerUserKey{.Gen = gen, .SigKID = oxbeam1::KID("0120aa"), .EncKID = oxbeam1::KID("0121aa")};
  };
  EXPECT_EQ(ckf_.DelegatePerUserKey(puk(0)).Message(), "invalid per-user-key generation 0");
  oxbeam1::PerUserKey no_sig = puk(1);
  no_sig.SigKID = {};
  EXPECT_EQ(ckf_.DelegatePerUserKey(no_sig).Message(), "nil per-user-key sig kid");
  oxbeam1::PerUserKey no_enc = puk(1);
  no_enc.EncKID = {};
  EXPECT_EQ(ckf_.DelegatePerUserKey(no_enc).Message(), "nil per-user-key enc kid");
  ASSERT_FALSE(ckf_.DelegatePerUserKey(puk(1)));
  ASSERT_FALSE(ckf_.DelegatePerUserKey(puk(3)));
  EXPECT_EQ(cki_->PerUserKeys.size(), 2u);
  EXPECT_EQ(ckf_.GetLatestPerUserKey()->Gen, 3);
}

}  // namespace
}  // namespace libob
