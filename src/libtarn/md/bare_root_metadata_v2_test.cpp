/*
 * Checks the version-2 record from its encoded bytes up to its conversion to version 3. The first
 * tests compare hex and show which keys fall inside the signed writer part; the later ones build a
 * keyed private folder for Alice as writer and Bob as reader, then add generations, extend,
 * promote and revoke across them, and copy the record. Many steps change one record in sequence,
 * so later expectations depend on earlier calls. Error objects are false on success, which is why
 * a call that must succeed sits in ASSERT_FALSE when it returns a plain error, and in ASSERT_TRUE
 * with ok() when it returns a result.
 */
#include "libtarn/md/bare_root_metadata_v2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/md/testing/wire_samples.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;
using testing::Device;
using testing::KeysOf;
using testing::KeyedRecord;
using testing::PrivateRecord;
using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;
using testing::TestTlfID;
using testing::Zeros;

using testing::kV2;

using testing::kAlice;
using testing::kBob;

// The record that kSmallRecord spells out byte for byte. The leading 8d there is a map header for
// 13 entries, and tests that append keys must patch it.
BareRootMetadataV2 SmallRecord() { return testing::SampleRecordV2(); }

// The writer part's keys sit in the record's own map; "x" is left out
// while it holds nothing.
const std::string kSmallRecord =
    "8d a3 42 49 44 c4 10" + Zeros(16) +                                           // BID
    " a9 44 69 73 6b 55 73 61 67 65 05"                                           // DiskUsage
    " a5 46 6c 61 67 73 01"                                                       // Flags
    " a2 49 44 c4 10 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd 16"             // ID
    " b1 4c 61 73 74 4d 6f 64 69 66 79 69 6e 67 55 73 65 72 a2 75 32"             // LastModifyingUser
    " b3 4c 61 73 74 4d 6f 64 69 66 79 69 6e 67 57 72 69 74 65 72 a2 75 31"       // LastModifyingWriter
    " a8 50 72 65 76 52 6f 6f 74 c0"                                              // PrevRoot
    " a8 52 65 66 42 79 74 65 73 06"                                              // RefBytes
    " a8 52 65 76 69 73 69 6f 6e 03"                                              // Revision
    " aa 55 6e 72 65 66 42 79 74 65 73 07"                                        // UnrefBytes
    " a6 57 46 6c 61 67 73 00"                                                    // WFlags
    " b5 57 72 69 74 65 72 4d 65 74 61 64 61 74 61 53 69 67 49 6e 66 6f"          // WriterMetadataSigInfo
    " 83 a1 6b c0 a1 73 c0 a1 76 00"
    " a4 64 61 74 61 c4 01 0d";                                                   // data

// The zero WFlags is present in the bytes, while fields marked to be omitted when empty, such as
// WKeys and RKeys, do not appear. Keys follow byte order and not declaration order, so lower-case
// "data" comes after the capitals.
TEST(BareRootMetadataV2Test, GoldenBytesFlattenTheWriterPart) {
  BareRootMetadataV2 md = SmallRecord();
  EXPECT_EQ(Hex(*TestCodec()->Encode(md)), kSmallRecord);
  EXPECT_EQ(md.Version(), MetadataVer::PreExtra);

  // An unresolved writer fills "x", which the writer part then carries.
  md.SetUnresolvedWriters({oxbeam1::SocialAssertion{"bob", "twitter"}});
  // The key "x", then a map of one entry: "uw" with a list of one map, service "twitter" and user
  // "bob".
  const std::string x = " a1 78 81 a2 75 77 91 82 a7 73 65 72 76 69 63 65 a7 74 77 69 74 74 65 72 a4 75 73 65 72 a3 62 6f 62";
  std::string want = kSmallRecord + x;
  // One more entry turns the header from 13 (8d) to 14 (8e). Appending at the end is right because
  // "x" sorts after "data".
  want.replace(0, 2, "8e");
  EXPECT_EQ(Hex(*TestCodec()->Encode(md)), want);
  EXPECT_EQ(md.Version(), MetadataVer::InitialExtra);
  auto writerPart = md.GetSerializedWriterMetadata(*TestCodec());
  ASSERT_TRUE(writerPart.ok());
  // Dropping the leading space lets the match succeed wherever "x" stands in the writer part.
  EXPECT_NE(Hex(*writerPart).find(x.substr(1)), std::string::npos);
  // The hex is the start of the name WriterMetadataSigInfo; finding it would mean that the
  // signature had become part of the bytes it signs.
  EXPECT_EQ(Hex(*writerPart).find("57 72 69 74 65 72 4d 65 74 61"), std::string::npos)
      << "the writer part leaves out the record's own fields";
  // The version follows from the content and is not stored, so emptying the list brings the old
  // one back.
  md.SetUnresolvedWriters({});
  EXPECT_EQ(md.Version(), MetadataVer::PreExtra);
}

TEST(BareRootMetadataV2Test, UnknownKeysBelongToTheirLevel) {
  // "zz" at the top is the record's; "q" inside "x" is the writer part's.
  std::string wire = kSmallRecord + " a1 78 81 a1 71 07 a2 7a 7a 01";
  // Two added keys make 15 entries (8f), the most a one-byte msgpack map header can hold. A third
  // would need a longer header, not just another digit.
  wire.replace(0, 2, "8f");
  BareRootMetadataV2 md;
  ASSERT_FALSE(TestCodec()->Decode(FromHex(wire), &md));
  // Both sides go through Hex, so only the bytes are compared and not how the sample string is
  // spaced.
  EXPECT_EQ(Hex(*TestCodec()->Encode(md)), Hex(FromHex(wire)));
  const std::string writerPart = Hex(*md.GetSerializedWriterMetadata(*TestCodec()));
  EXPECT_NE(writerPart.find("a1 78 81 a1 71 07"), std::string::npos);
  EXPECT_EQ(writerPart.find("a2 7a 7a"), std::string::npos);
}

// Walks one record from generation 1 to 2, with three refused attempts in between that must leave
// no trace.
TEST(BareRootMetadataV2Test, KeyGenerations) {
  KeyedRecord rec = PrivateRecord(kV2, KeysOf({kAlice}), KeysOf({kBob}));
  auto& md = static_cast<BareRootMetadataV2&>(*rec.md);
  EXPECT_EQ(rec.extra, nullptr) << "version 2 has no extra metadata";
  EXPECT_EQ(md.LatestKeyGeneration(), 1);
  EXPECT_EQ(md.WriterMetadata.WKeys.size(), 1u);
  EXPECT_EQ(md.RKeys.size(), 1u);
  // The end is exclusive, so {1, 2} means generation 1 alone.
  EXPECT_EQ(md.KeyGenerationsToUpdate(), (KeyGenRange{1, 2}));
  EXPECT_EQ(*md.GetCurrentTLFPublicKey(nullptr), rec.folder.Public);
  EXPECT_EQ(md.GetHistoricTLFCryptKey(TestCrypto(), 1, rec.folder.CryptKey, nullptr).error().Message(),
            "TLF crypt key not symmetrically encrypted");

  const tarncrypto::TLFCryptKey zero;
  const tarncrypto::TLFCryptKey key = tarncrypto::MakeFakeTLFCryptKeyOrBust("k");
  auto again = md.AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, KeysOf({kAlice}), KeysOf({kBob}),
                                   rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, key, key);
  // Version 2 has no place to store an older key, so handing over a current one is refused instead
  // of being dropped silently.
  EXPECT_EQ(again.error().Message(), "currCryptKey unexpectedly non-zero");
  // Bob is added as a writer, but generation 1 has only Alice. A new generation may not change who
  // has access.
  auto changed = md.AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, KeysOf({kAlice, kBob}), KeysOf({kBob}),
                                     rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, zero, key);
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(changed.error().Message().rfind("existingWriterKeys=", 0), 0u);
  UserDevicePublicKeys bad = KeysOf({kAlice});
  // Together with Alice's entry this makes a reader set unlike that of generation 1, which has
  // only Bob's usual device. What matters below is that the call fails and both lists keep their
  // length.
  bad[kBob.uid][tarncrypto::CryptPublicKey(oxbeam1::KID("0121"))] = true;
  auto failed = md.AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, KeysOf({kAlice}), bad,
                                    rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, zero, key);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(md.LatestKeyGeneration(), 1) << "a failure leaves the record as it was";
  EXPECT_EQ(md.RKeys.size(), 1u);

  // Same people and devices as generation 1, and a zero current key: now the preconditions hold.
  auto second = md.AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, KeysOf({kAlice}), KeysOf({kBob}),
                                    rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, zero, key);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(md.LatestKeyGeneration(), 2);
  EXPECT_EQ(md.KeyGenerationsToUpdate(), (KeyGenRange{1, 3})) << "a rekey extends every generation";
}

TEST(BareRootMetadataV2Test, UpdateKeyBundlesCoversEveryGeneration) {
  KeyedRecord rec = PrivateRecord(kV2, KeysOf({kAlice}), KeysOf({kBob}));
  auto& md = static_cast<BareRootMetadataV2&>(*rec.md);
  const tarncrypto::TLFCryptKey zero;
  // Brings the record to three generations, so that a key count or an index that is off by one
  // shows up.
  for (const char* seed : {"g2", "g3"}) {
    ASSERT_TRUE(md.AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, KeysOf({kAlice}), KeysOf({kBob}),
                                    rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, zero,
                                    tarncrypto::MakeFakeTLFCryptKeyOrBust(seed))
                    .ok());
  }
  // In generation order: index 0 is generation 1, the folder's first key, followed by the seeds
  // used in the loop.
  const std::vector<tarncrypto::TLFCryptKey> keys = {rec.folder.CryptKey, tarncrypto::MakeFakeTLFCryptKeyOrBust("g2"),
                                                     tarncrypto::MakeFakeTLFCryptKeyOrBust("g3")};
  // User number 1 again, so this is a second device of Alice and not a new user.
  const TestDevice aliceNew = Device(1, "alice-new");
  auto eph = *TestCrypto().MakeRandomTLFEphemeralKeys();
  // Two keys for three generations: the count is checked, so a caller cannot leave the last
  // generation without the new device.
  EXPECT_EQ(md.UpdateKeyBundles(TestCrypto(), nullptr, KeysOf({kAlice, aliceNew}), KeysOf({kBob}), eph.Public,
                                eph.Private, {keys[0], keys[1]})
                .error()
                .Message(),
            "(MDv2) Expected 3 TLF crypt keys, got 2");
  auto halves = md.UpdateKeyBundles(TestCrypto(), nullptr, KeysOf({kAlice, aliceNew}), KeysOf({kBob}), eph.Public,
                                    eph.Private, keys);
  ASSERT_TRUE(halves.ok()) << halves.error().Message();
  ASSERT_EQ(halves->size(), 3u);
  // Each of the three generations must yield a server half for the new device, not just the
  // latest.
  for (const auto& h : *halves) EXPECT_EQ(h.at(kAlice.uid).count(aliceNew.pub()), 1u);
  // Index 0 is the ephemeral key the generation was created with; this update appended its own at
  // index 1. WKeys[2] is generation 3.
  EXPECT_EQ(md.WriterMetadata.WKeys[2].WKeys.at(kAlice.uid).at(aliceNew.pub().KID()).EPubKeyIndex, 1);

  // A reader rekeying its own devices uses the reader list, by complement.
  const TestDevice bobNew = Device(2, "bob-new");
  const TestDevice bobThird = Device(2, "bob-third");
  // The empty writer map is what selects the reader path. The first entry in the reader list has
  // index 0, stored as its complement, -1.
  auto first = md.UpdateKeyBundles(TestCrypto(), nullptr, {}, KeysOf({kBob, bobNew}), eph.Public, eph.Private, keys);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(md.RKeys[0].RKeys.at(kBob.uid).at(bobNew.pub().KID()).EPubKeyIndex, -1);
  // Bob's known devices are passed along with the new one; only the third still needs a key.
  auto next = md.UpdateKeyBundles(TestCrypto(), nullptr, {}, KeysOf({kBob, bobNew, bobThird}), eph.Public,
                                  eph.Private, keys);
  ASSERT_TRUE(next.ok());
  // The complement of index 1. The same ephemeral key was passed twice and still takes a second
  // slot, hence the size of 2 below.
  EXPECT_EQ(md.RKeys[0].RKeys.at(kBob.uid).at(bobThird.pub().KID()).EPubKeyIndex, -2);
  EXPECT_EQ(md.RKeys[0].TLFReaderEphemeralPublicKeys.size(), 2u);
  // The lookup has to turn -2 back into entry 1 of the reader list. Taken as a plain index it
  // would point nowhere.
  auto params = md.GetTLFCryptKeyParams(1, kBob.uid, bobThird.pub(), nullptr);
  ASSERT_TRUE(params.ok() && params->found);
  EXPECT_EQ(params->ePubKey, eph.Public);
  // A reader may rekey only its own devices, so a set naming two users is refused.
  EXPECT_EQ(md.UpdateKeyBundles(TestCrypto(), nullptr, {}, KeysOf({kBob, kAlice}), eph.Public, eph.Private, keys)
                .error()
                .Message(),
            "Expected updatedReaderKeys to have only one entry, got 2");
}

TEST(BareRootMetadataV2Test, KeyParamsAndMembership) {
  KeyedRecord rec = PrivateRecord(kV2, KeysOf({kAlice}), KeysOf({kBob}));
  const MutableBareRootMetadata& md = *rec.md;
  const std::string id = TestTlfID(tlf::Type::Private).String();
  EXPECT_EQ(md.GetTLFCryptKeyParams(0, kAlice.uid, kAlice.pub(), nullptr).error().Message(),
            "Invalid key generation 0 for " + id);
  // Below the first generation is invalid for good; beyond the latest, as in the next check, has a
  // type of its own so that callers can tell the two apart.
  EXPECT_TRUE(base::isType<InvalidKeyGenerationError>(md.GetTLFCryptKeyParams(0, kAlice.uid, kAlice.pub(), nullptr).error()));
  EXPECT_TRUE(base::isType<NewKeyGenerationError>(md.GetTLFCryptKeyParams(2, kAlice.uid, kAlice.pub(), nullptr).error()));
  auto found = md.GetTLFCryptKeyParams(1, kBob.uid, kBob.pub(), nullptr);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->found);
  // Alice's device under Bob's uid: an unknown pair is an ordinary answer, not an error.
  EXPECT_FALSE(md.GetTLFCryptKeyParams(1, kBob.uid, kAlice.pub(), nullptr)->found);

  testing::FakeTeamChecker checker;
  const base::Context ctx = base::Context::Background();
  // The empty verifying key does not matter here: in a private folder the writer is found by uid
  // and crypt key.
  EXPECT_TRUE(*md.IsWriter(ctx, kAlice.uid, kAlice.pub(), {}, checker, nullptr));
  EXPECT_FALSE(*md.IsReader(ctx, kAlice.uid, kAlice.pub(), checker, nullptr)) << "writers are not counted";
  EXPECT_TRUE(*md.IsReader(ctx, kBob.uid, kBob.pub(), checker, nullptr));
  // Bob is not among this folder's writers, yet counts as a reader because the folder is public.
  auto pub = testing::PublicRecord(kV2, {kAlice.uid});
  EXPECT_TRUE(*pub->IsReader(ctx, kBob.uid, kBob.pub(), checker, nullptr));
  // The message names the internal helper getTLFKeyBundles, so renaming that string breaks this
  // check.
  EXPECT_EQ(pub->GetTLFCryptKeyParams(1, kBob.uid, kBob.pub(), nullptr).error().Message(),
            "Tried to do invalid operation getTLFKeyBundles on non-private TLF " +
                TestTlfID(tlf::Type::Public).String() + " (ver=MDVer(PreExtra))");
  EXPECT_EQ(pub->LatestKeyGeneration(), -1);
}

TEST(BareRootMetadataV2Test, BareHandles) {
  tlf::Handle h = *tlf::MakeHandle(testing::IDs({kAlice.uid}), {}, {}, {}, {});
  auto fresh = MakeInitialBareRootMetadataV2(TestTlfID(tlf::Type::Private), h).value();
  // A new private folder has neither list filled, and the writer list is looked at first.
  EXPECT_EQ(fresh->MakeBareTlfHandle(nullptr).error().Message(), "No writer key generations; need rekey?");
  // One empty writer bundle is enough to get past the first check and reach the one for readers.
  fresh->WriterMetadata.WKeys.emplace_back();
  EXPECT_EQ(fresh->MakeBareTlfHandle(nullptr).error().Message(), "No reader key generations; need rekey?");

  KeyedRecord rec = PrivateRecord(kV2, KeysOf({kAlice}), KeysOf({kBob}));
  // Puts Alice in the reader bundle as well, although she is already a writer.
  static_cast<BareRootMetadataV2&>(*rec.md).RKeys[0].RKeys[kAlice.uid][kAlice.pub().KID()] = TLFCryptKeyInfo{};
  auto bare = rec.md->MakeBareTlfHandle(nullptr);
  ASSERT_TRUE(bare.ok()) << bare.error().Message();
  EXPECT_EQ(bare->Readers, tlf::UIDList(testing::IDs({kBob.uid}))) << "writers are not also readers";

  BareRootMetadataV2 team;
  team.WriterMetadata.ID = TestTlfID(tlf::Type::SingleTeam);
  team.WriterMetadata.Writers = tlf::UIDList({oxbeam1::MakeTestTeamID(7).AsUserOrTeam()});
  EXPECT_EQ(team.MakeBareTlfHandle(nullptr).error().Message(), "BareRootMetadataV2 doesn't support team TLFs");
}

TEST(BareRootMetadataV2Test, PromoteAndRevokeAcrossGenerations) {
  const TestDevice carol = Device(3, "carol");
  KeyedRecord rec = PrivateRecord(kV2, KeysOf({kAlice}), KeysOf({kBob, carol}));
  auto& md = static_cast<BareRootMetadataV2&>(*rec.md);
  // Gives the record a second generation with the same people, so that removal and promotion have
  // two bundles of each kind to keep in step.
  ASSERT_TRUE(md.AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, KeysOf({kAlice}), KeysOf({kBob, carol}),
                                  rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, {},
                                  tarncrypto::MakeFakeTLFCryptKeyOrBust("g2"))
                  .ok());

  // Carol is in neither set, which is how a removal is asked for: the arguments list who stays.
  auto removed = md.RevokeRemovedDevices(KeysOf({kAlice}), KeysOf({kBob}), nullptr);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_TRUE(removed->at(carol.uid).userRemoved);
  EXPECT_EQ(removed->at(carol.uid).deviceServerHalfIDs.at(carol.pub()).size(), 2u) << "one ID per generation";
  // Both counts are unsigned, so a sum of zero means that she is gone from both generations.
  EXPECT_EQ(md.RKeys[0].RKeys.count(carol.uid) + md.RKeys[1].RKeys.count(carol.uid), 0u);

  // Bob only in generation 1: the generations do not line up.
  auto node = md.RKeys[1].RKeys.extract(kBob.uid);
  // RKeys[1] is generation 2. Generation 1 does have Bob, so moving entries while checking would
  // leave him promoted in one generation only.
  EXPECT_EQ(md.PromoteReaders({kBob.uid}, nullptr).Message(), "Could not find " + kBob.uid.String() + " in key gen 2");
  EXPECT_EQ(md.RKeys[0].RKeys.count(kBob.uid), 1u) << "nothing moved";
  md.RKeys[1].RKeys.insert(std::move(node));
  ASSERT_FALSE(md.PromoteReaders({kBob.uid}, nullptr));
  EXPECT_EQ(md.WriterMetadata.WKeys[0].WKeys.count(kBob.uid), 1u);
  EXPECT_EQ(md.WriterMetadata.WKeys[1].WKeys.count(kBob.uid), 1u);
  EXPECT_EQ(md.RKeys[0].RKeys.count(kBob.uid), 0u);
}

TEST(BareRootMetadataV2Test, SuccessorCopies) {
  KeyedRecord rec = PrivateRecord(kV2, KeysOf({kAlice}), KeysOf({kBob}));
  auto& md = static_cast<BareRootMetadataV2&>(*rec.md);
  testing::FixedKeySigner signer("alice-laptop");
  // Signed first, so that there is a signature for one copy to drop and the other to keep.
  ASSERT_FALSE(md.SignWriterMetadataInternally(base::Context::Background(), *TestCodec(), signer));
  ASSERT_FALSE(md.WriterMetadataSigInfo.IsNil());

  auto writer = md.MakeSuccessorCopy(*TestCodec(), TestCrypto(), nullptr, kV2, nullptr, true);
  ASSERT_TRUE(writer.ok());
  EXPECT_TRUE(static_cast<BareRootMetadataV2&>(*writer->md).WriterMetadataSigInfo.IsNil()) << "the writer signs again";
  // The latest version is 3, but the caller is no writer. The copy stays at version 2, because a
  // converted one would need a writer signature that a reader cannot give.
  auto reader = md.MakeSuccessorCopy(*TestCodec(), TestCrypto(), nullptr, MetadataVer::SegregatedKeyBundles,
                                     nullptr, false);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(static_cast<BareRootMetadataV2&>(*reader->md).WriterMetadataSigInfo.Equals(md.WriterMetadataSigInfo));
  EXPECT_EQ(reader->extra, nullptr);
}

TEST(BareRootMetadataV2Test, ConversionToVersion3) {
  KeyedRecord rec = PrivateRecord(kV2, KeysOf({kAlice}), KeysOf({kBob}));
  auto& md = static_cast<BareRootMetadataV2&>(*rec.md);
  // Conflict info must survive the conversion. The time is one day after the Unix epoch, fixed so
  // that runs agree.
  md.ConflictInfo = *tlf::NewHandleExtension(tlf::HandleExtensionConflict, 2, {}, base::Time::FromUnix(86400));
  md.WriterMetadata.RefBytes = 12;
  // The key getter is null, and this record of one generation converts without it.
  auto v3 = md.MakeSuccessorCopy(*TestCodec(), TestCrypto(), nullptr, MetadataVer::SegregatedKeyBundles, nullptr,
                                 true);
  ASSERT_TRUE(v3.ok()) << v3.error().Message();
  auto* converted = dynamic_cast<BareRootMetadataV3*>(v3->md.get());
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->LatestKeyGeneration(), 1);
  EXPECT_EQ(converted->RefBytes(), 12u);
  ASSERT_TRUE(converted->ConflictInfo.has_value());
  EXPECT_EQ(*converted->ConflictInfo, *md.ConflictInfo);
  auto* extra = dynamic_cast<ExtraMetadataV3*>(v3->extra.get());
  ASSERT_NE(extra, nullptr);
  // The conversion splits the bundles out of the record into separate objects, so both count as
  // new, and the record must hold the ID computed from the writer bundle.
  EXPECT_TRUE(extra->wkbNew() && extra->rkbNew());
  EXPECT_EQ(converted->GetTLFWriterKeyBundleID(), *MakeTLFWriterKeyBundleID(TestCrypto(), extra->GetWriterKeyBundle()));
  EXPECT_TRUE(extra->GetReaderKeyBundle().IsReader(kBob.uid, kBob.pub()));
  EXPECT_TRUE(converted->WriterMetadata.SerializedPrivateMetadata.empty());

  // Set only now, because the same record had to convert successfully above.
  md.FinalizedInfo = *tlf::NewHandleExtension(tlf::HandleExtensionFinalized, 1, {}, base::Time::FromUnix(86400));
  EXPECT_EQ(md.MakeSuccessorCopy(*TestCodec(), TestCrypto(), nullptr, MetadataVer::SegregatedKeyBundles, nullptr,
                                 true)
                .error()
                .Message(),
            "Non-nil finalized info");
  tlf::Handle h = *tlf::MakeHandle(testing::IDs({kAlice.uid}), {}, {}, {}, {});
  // A private folder without generations has no bundle to split out, so the conversion stops with
  // an error.
  auto empty = MakeInitialBareRootMetadataV2(TestTlfID(tlf::Type::Private), h).value();
  EXPECT_EQ(empty->MakeSuccessorCopy(*TestCodec(), TestCrypto(), nullptr, MetadataVer::SegregatedKeyBundles, nullptr,
                                     true)
                .error()
                .Message(),
            "No key generations to convert");
  // A public folder has no generations either, but that is its normal state: it converts with
  // generation -1 and no extra metadata.
  auto pub = testing::PublicRecord(kV2, {kAlice.uid});
  auto pubV3 = pub->MakeSuccessorCopy(*TestCodec(), TestCrypto(), nullptr, MetadataVer::SegregatedKeyBundles, nullptr,
                                      true);
  ASSERT_TRUE(pubV3.ok());
  EXPECT_EQ(static_cast<BareRootMetadataV3&>(*pubV3->md).WriterMetadata.LatestKeyGen, -1);
  EXPECT_EQ(pubV3->extra, nullptr);
}

// The call ends the process, so GoogleTest runs it in a child and matches the message there. The
// DeathTest suffix makes the suite run ahead of the others. A default record is enough, with no
// folder ID set.
TEST(BareRootMetadataV2DeathTest, NoTeamGenerations) {
  BareRootMetadataV2 md;
  EXPECT_DEATH(md.SetLatestKeyGenerationForTeamTLF(1), "BareRootMetadataV2 doesn't support team TLFs");
}

}  // namespace
}  // namespace libtarn
