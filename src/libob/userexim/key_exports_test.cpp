/*
 * Tests the key exports against one small family of fake device keys and generated PGP keys. The
 * fixture fills a raw key family and the computed infos separately, so a key can be in one and not
 * the other, and both feed the computed family that the version-1 exports read. Tests change infos
 * in place to reach further cases. The version-2 tests pass infos and family directly and also
 * read the recording logger, since a failed export shows itself only as an empty record and a log
 * entry.
 */
#include "libob/userexim/key_exports.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "crypto/openpgp/testing/entities.h"
#include "libob/keyfamily/testing/fakes.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

namespace ot = openpgp::testing;
using testing::FakeKey;

constexpr int64_t kNow = 1700000000;
// The sibkey's KID sorts below the eldest's, so a list that places the eldest first on equal CTime
// can't have been ordered by KID alone.
const oxbeam1::KID kEldest("0120e1"), kSib("0120a1"), kSub("0121e2"), kRevoked("0120e3"), kDeleted("0120e4");
const oxbeam1::DeviceID kDevice("d1");

std::shared_ptr<PGPKeyBundle> Bundle(uint8_t seed, bool revoked) {
  auto entity = std::make_shared<openpgp::Entity>();
  entity->PrimaryKey = ot::EdDSAKey(seed);
  auto identity = std::make_shared<openpgp::Identity>();
  identity->UserId = std::make_shared<packet::UserId>();
  identity->UserId->Name = "Alice";
  identity->UserId->Comment = "work";
  identity->UserId->Email = "alice@example.com";
  entity->Identities["Alice (work) <alice@example.com>"] = identity;
  // An identity without a user ID has to export as an empty entry, not be dropped or dereferenced.
  entity->Identities["no user id"] = std::make_shared<openpgp::Identity>();
  // A null entry is enough here, because the export tests only whether the list is empty and
  // doesn't read its elements.
  if (revoked) entity->UnverifiedRevocations.push_back(nullptr);
  return std::make_shared<PGPKeyBundle>(entity);
}

// A family of an eldest device key, a sibkey of the same CTime with a lower
// KID, an older subkey of the eldest, an active PGP key, a revoked device key,
// a revoked PGP key and a key the chain no longer lists.
class KeyExportsTest : public ::testing::Test {
 protected:
  // Every key goes into the raw family, but kDeleted gets no computed info, and that is what makes
  // it a deleted key to the exports. The remaining keys differ in CTime, flags or status.
  KeyExportsTest() {
    g_.SetClock(&clock_);
    for (const oxbeam1::KID& kid : {kEldest, kSib, kSub, kRevoked, kDeleted}) {
      kf_->SingleKeys[kid] = std::make_shared<FakeKey>(kid);
      kf_->AllKIDs.insert(kid);
    }
    pgp_ = AddPGP(0x42, false);
    revoked_pgp_ = AddPGP(0x43, true);

    Info(kEldest, 100)->Eldest = true;
    Info(kSib, 100);
    // The two calls for kSub return the same info: the first creates it and the second finds it,
    // so both changes land on one record.
    Info(kSub, 50)->Sibkey = false;
    Info(kSub, 50)->Parent = kEldest;
    Info(pgp_->GetKID(), 200);
    // One device key and one PGP key are revoked alike, so the tests can tell that the revoked
    // list leaves out the PGP key for its kind and not for its status.
    for (const oxbeam1::KID& kid : {kRevoked, revoked_pgp_->GetKID()}) {
      ComputedKeyInfoPtr info = Info(kid, 10);
      info->Status = KeyStatusRevoked;
      info->RevokedAt = OxbeamTime{.Unix = 300, .Chain = 9};
      info->RevokedBy = kEldest;
    }
    cki_->KIDToDeviceID[kSub] = kDevice;
    cki_->Devices[kDevice] = std::make_shared<Device>(Device{.ID = kDevice, .Description = "laptop", .Type = "desktop"});
    // Generation 2 is inserted before 1, while the export is expected to return 1 and then 2.
    cki_->PerUserKeys[2] = oxbeam1::PerUserKey{.Gen = 2, .Seqno = 8};
    cki_->PerUserKeys[1] = oxbeam1::PerUserKey{.Gen = 1, .Seqno = 4};
  }

  // The same bundle is stored as the merged key and under the hash "hash", so both ways of
  // choosing a PGP key lead to equal results.
  std::shared_ptr<PGPKeyBundle> AddPGP(uint8_t seed, bool revoked) {
    auto bundle = Bundle(seed, revoked);
    auto set = std::make_shared<PGPKeySet>(&g_);
    set->PermissivelyMergedKey = bundle;
    set->KeysByHash["hash"] = bundle;
    kf_->PGPKeySets[bundle->GetKID()] = set;
    kf_->AllKIDs.insert(bundle->GetKID());
    return bundle;
  }

  // Returns the existing info when there is one, and ctime is then ignored. The reference into the
  // map means that assigning info also stores it.
  ComputedKeyInfoPtr Info(const oxbeam1::KID& kid, int64_t ctime) {
    ComputedKeyInfoPtr& info = cki_->Infos[kid];
    if (info == nullptr) {
      info = NewEldestInfo(kid, ctime, 0);
      // NewEldestInfo marks the key as eldest and as a sibkey. The eldest flag is cleared here so
      // that a test has to set it on purpose; the sibkey flag stays on.
      info->Eldest = false;
    }
    return info;
  }

  static std::vector<oxbeam1::KID> KIDs(const std::vector<oxbeam1::PublicKey>& keys) {
    std::vector<oxbeam1::KID> out;
    for (const auto& k : keys) out.push_back(k.KID);
    return out;
  }

  // Declaration order matters, since members are built from top to bottom: the context takes the
  // logger, the family and the infos take the context's address, and the computed family takes all
  // three.
  base::FakeClock clock_{base::Time::FromUnix(kNow)};
  std::shared_ptr<libob::testing::RecordingLogger> log_ = std::make_shared<libob::testing::RecordingLogger>();
  GlobalContext g_{log_};
  std::shared_ptr<KeyFamily> kf_ = std::make_shared<KeyFamily>(&g_);
  std::shared_ptr<ComputedKeyInfos> cki_ = std::make_shared<ComputedKeyInfos>(&g_);
  ComputedKeyFamilyStandard ckf_{&g_, kf_, cki_};
  std::shared_ptr<PGPKeyBundle> pgp_, revoked_pgp_;
};

TEST_F(KeyExportsTest, ListsHoldTheRightKeysInOrder) {
  const oxbeam1::KID pgp = pgp_->GetKID();
  const DeviceKeysExport device = ExportDeviceKeys(ckf_);
  // Only the active PGP key is counted, not the revoked one.
  EXPECT_EQ(device.pgp_key_count, 1);
  struct Case {
    std::string name;
    std::vector<oxbeam1::PublicKey> got;
    std::vector<oxbeam1::KID> want;
  };
  // By CTime, kSub has 50, kEldest and kSib have 100 and the PGP key has 200. The tie at 100 goes
  // to the eldest.
  const std::vector<Case> cases = {
      // Older first; on equal CTime the eldest before a lower KID.
      {"active", Export(ckf_), {kSub, kEldest, kSib, pgp}},
      {"device", device.keys, {kSub, kEldest, kSib}},
      {"pgp", ExportAllPGPKeys(ckf_), {pgp}},
      {"deleted", ExportDeletedDeviceKeys(ckf_), {kDeleted}},
  };
  for (const Case& c : cases) EXPECT_EQ(KIDs(c.got), c.want) << c.name;
}

TEST_F(KeyExportsTest, OnlyPGPKeysActiveCountsThem) {
  // With each active device key revoked, only the PGP key stays active, so an empty device list
  // has to come with a count of 1.
  for (const oxbeam1::KID& kid : {kEldest, kSib, kSub}) cki_->Infos.at(kid)->Status = KeyStatusRevoked;
  const DeviceKeysExport device = ExportDeviceKeys(ckf_);
  EXPECT_TRUE(device.keys.empty());
  EXPECT_EQ(device.pgp_key_count, 1);
}

TEST_F(KeyExportsTest, PublicKeyFields) {
  // Fields not set here are expected at their defaults. That includes ETime, as an expiry of 0
  // seconds converts to 0 milliseconds.
  oxbeam1::PublicKey sub;
  sub.KID = kSub;
  sub.ParentID = kEldest.String();
  sub.DeviceID = kDevice;
  sub.DeviceDescription = "laptop";
  sub.DeviceType = "desktop";
  // The info holds 50 seconds, which is 50000 in the protocol's milliseconds.
  sub.CTime = oxbeam1::Time(50000);

  oxbeam1::PublicKey pgp;
  pgp.KID = pgp_->GetKID();
  pgp.PGPFingerprint = pgp_->GetFingerprint().String();
  pgp.PGPIdentities = pgp_->GetPGPIdentities();
  pgp.IsSibkey = true;
  pgp.CTime = oxbeam1::Time(200000);
  oxbeam1::PublicKey revoked_pgp = exportPublicKey(ckf_, *revoked_pgp_);

  EXPECT_EQ(exportPublicKey(ckf_, *kf_->SingleKeys.at(kSub)), sub);
  EXPECT_EQ(exportPublicKey(ckf_, *pgp_), pgp);
  // The flag comes from the bundle's unverified revocation, not from the revoked status in the
  // computed info.
  EXPECT_TRUE(revoked_pgp.IsRevoked);
  // Both identities, the one without a user ID empty.
  ASSERT_EQ(pgp.PGPIdentities.size(), 2u);
  EXPECT_EQ(pgp.PGPIdentities[0], (oxbeam1::PGPIdentity{"Alice", "work", "alice@example.com"}));
  EXPECT_EQ(pgp.PGPIdentities[1], oxbeam1::PGPIdentity{});
}

TEST_F(KeyExportsTest, RawFamilyExport) {
  // The raw export has no fixed order, so records are collected by KID. The size check then shows
  // that no KID is missing.
  std::map<oxbeam1::KID, oxbeam1::PublicKey> by_kid;
  for (const auto& key : Export(*kf_)) by_kid[key.KID] = key;
  ASSERT_EQ(by_kid.size(), kf_->AllKIDs.size());
  EXPECT_EQ(by_kid.at(pgp_->GetKID()), Export(*pgp_));
  // kEldest has a computed info with a CTime and the eldest flag, but the raw family knows nothing
  // of it, so the record holds just the KID.
  EXPECT_EQ(by_kid.at(kEldest), oxbeam1::PublicKey{.KID = kEldest});
  // Forty characters are the hex form of a 20-byte fingerprint.
  EXPECT_EQ(Export(*pgp_).PGPFingerprint.size(), 40u);
}

TEST_F(KeyExportsTest, RevokedDeviceKeysAndPerUserKeys) {
  const std::vector<oxbeam1::RevokedKey> revoked = ExportRevokedDeviceKeys(ckf_);
  ASSERT_EQ(revoked.size(), 1u);  // the revoked PGP key is left out
  EXPECT_EQ(revoked[0].Key.KID, kRevoked);
  // Only the Unix part is scaled, from 300 to 300000; Chain is a sequence number and passes
  // through as 9.
  EXPECT_EQ(revoked[0].Time, (oxbeam1::OxbeamTime{.Unix = oxbeam1::Time(300000), .Chain = 9}));
  EXPECT_EQ(revoked[0].By, kEldest);

  std::vector<int> gens;
  for (const auto& puk : ExportPerUserKeys(ckf_)) gens.push_back(puk.Gen);
  EXPECT_EQ(gens, (std::vector<int>{1, 2}));
}

TEST(PublicKeyListTest, SortOrder) {
  auto key = [](const char* kid, int64_t ctime, bool eldest) {
    return oxbeam1::PublicKey{.KID = oxbeam1::KID(kid), .IsEldest = eldest, .CTime = oxbeam1::Time(ctime)};
  };
  // The key with CTime 1 comes first. Among the three with CTime 5 the eldest, 0120ee, leads
  // although 0120aa is lower, and 0120aa then precedes 0120ff.
  std::vector<oxbeam1::PublicKey> keys = {key("0120ff", 5, false), key("0120aa", 5, false), key("0120ee", 5, true),
                                          key("0120bb", 1, false)};
  PublicKeyList{keys}.Sort();
  std::vector<std::string> order;
  for (const auto& k : keys) order.push_back(k.KID.String());
  EXPECT_EQ(order, (std::vector<std::string>{"0120bb", "0120ee", "0120aa", "0120ff"}));
}

TEST_F(KeyExportsTest, V2BaseFromInfo) {
  const oxbeam1::SigChainLocation location{.Seqno = 3, .SeqType = oxbeam1::SeqType::PUBLIC};
  const oxbeam1::HashMeta meta(base::Bytes{1, 2, 3});

  // Without DelegatedAt and RevokedAt, the base should carry flags, times and the provisioning
  // location, and no revocation.
  ComputedKeyInfo bare = *NewEldestInfo(kSib, 1500000000, 1600000000);
  bare.DelegatedAtSigChainLocation = location;
  oxbeam1::PublicKeyV2Base bare_want{.Kid = kSib,
                                     .IsSibkey = true,
                                     .IsEldest = true,
                                     .CTime = oxbeam1::Time(1500000000000),
                                     .ETime = oxbeam1::Time(1600000000000)};
  bare_want.Provisioning.SigChainLocation = location;

  // Starting from the bare info, and below from its expected base, limits the difference between
  // the two cases to delegation and revocation.
  ComputedKeyInfo full = bare;
  full.DelegatedAt = OxbeamTime{.Unix = 10, .Chain = 4};
  full.DelegatedAtHashMeta = meta;
  full.FirstAppearedUnverified = 6;
  // Two delegations with different signers show that the last one, kEldest, becomes the signing
  // KID.
  full.DelegationsList = {{.KID = kSub}, {.KID = kEldest}};
  full.RevokedAt = OxbeamTime{.Unix = 20, .Chain = 5};
  full.RevokedAtHashMeta = meta;
  full.RevokedBy = kSub;
  full.RevokedAtSigChainLocation = oxbeam1::SigChainLocation{.Seqno = 7, .SeqType = oxbeam1::SeqType::PUBLIC};
  oxbeam1::PublicKeyV2Base full_want = bare_want;
  full_want.Provisioning = {.SigningKID = kEldest,
                            .PrevMerkleRootSigned = {.Seqno = 4, .HashMeta = meta},
                            .FirstAppearedUnverified = 6,
                            .Time = oxbeam1::Time(10000),
                            .SigChainLocation = location};
  // The revocation has its own signer, root and location, all different from the provisioning
  // ones, so a mix-up of the two would fail the comparison.
  full_want.Revocation = oxbeam1::SignatureMetadata{.SigningKID = kSub,
                                                    .PrevMerkleRootSigned = {.Seqno = 5, .HashMeta = meta},
                                                    .FirstAppearedUnverified = 6,
                                                    .Time = oxbeam1::Time(20000),
                                                    .SigChainLocation = *full.RevokedAtSigChainLocation};

  EXPECT_EQ(publicKeyV2BaseFromComputedKeyInfo(kSib, bare), bare_want);
  EXPECT_EQ(publicKeyV2BaseFromComputedKeyInfo(kSib, full), full_want);
}

TEST_F(KeyExportsTest, V2KeyRecords) {
  oxbeam1::PublicKeyV2NaCl sub = exportDeviceKeyV2(*cki_, kSub);
  EXPECT_EQ(sub.Base, publicKeyV2BaseFromComputedKeyInfo(kSub, *cki_->Infos.at(kSub)));
  EXPECT_EQ(sub.Parent, kEldest);
  EXPECT_EQ(sub.DeviceID, kDevice);
  EXPECT_EQ(sub.DeviceType, "desktop");
  EXPECT_EQ(sub.DeviceDescription, "laptop");
  // A key without a parent has no value here, which differs from an empty KID.
  EXPECT_EQ(exportDeviceKeyV2(*cki_, kSib).Parent, std::nullopt);

  const oxbeam1::KID pgp = pgp_->GetKID();
  oxbeam1::PublicKeyV2PGPSummary summary = exportPGPKeyV2(*cki_, pgp, *kf_);
  EXPECT_EQ(summary.Base.Kid, pgp);
  EXPECT_EQ(summary.Fingerprint, pgp_->GetFingerprint());
  EXPECT_EQ(summary.Identities.base(), pgp_->GetPGPIdentities());
  // The first export used the merged key because no hash was set. This one goes through KeysByHash
  // and has to give the same summary.
  cki_->Infos.at(pgp)->ActivePGPHash = "hash";
  EXPECT_EQ(exportPGPKeyV2(*cki_, pgp, *kf_), summary);
}

TEST_F(KeyExportsTest, V2MissingPartsLogAndExportEmpty) {
  const oxbeam1::KID pgp = pgp_->GetKID();
  // This KID is in neither the infos nor the family, so both exports stop at their first lookup.
  const oxbeam1::KID unknown("0120dd");
  struct Case {
    std::string name;
    std::function<bool()> exports_empty;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"device key without info", [&] { return exportDeviceKeyV2(*cki_, unknown) == oxbeam1::PublicKeyV2NaCl{}; },
       "Tried to export nonexistent KID: " + unknown.String()},
      {"pgp key without info",
       [&] { return exportPGPKeyV2(*cki_, unknown, *kf_) == oxbeam1::PublicKeyV2PGPSummary{}; },
       "Tried to export nonexistent KID: " + unknown.String()},
      {"pgp key without key set",
       [&] { return exportPGPKeyV2(*cki_, kSib, *kf_) == oxbeam1::PublicKeyV2PGPSummary{}; },
       "Tried to export PGP key with no key set, KID: " + kSib.String()},
      {"active hash the set lacks",
       [&] {
         // The hash is changed when the case runs, not when the table is built. It is the last
         // case, so the changed info affects no other.
         cki_->Infos.at(pgp)->ActivePGPHash = "other";
         return exportPGPKeyV2(*cki_, pgp, *kf_) == oxbeam1::PublicKeyV2PGPSummary{};
       },
       "Tried to export PGP key with no bundle, KID: " + pgp.String()},
  };
  for (const Case& c : cases) {
    // The export has to run before the log is read, as it is what writes the entry.
    EXPECT_TRUE(c.exports_empty()) << c.name;
    const std::vector<std::string> errors = log_->texts(logger::Op::kError);
    ASSERT_FALSE(errors.empty()) << c.name;
    // The logger keeps the messages of earlier cases, so only the newest one belongs to this case.
    EXPECT_EQ(errors.back(), c.logged) << c.name;
  }
}

}  // namespace
}  // namespace libob
