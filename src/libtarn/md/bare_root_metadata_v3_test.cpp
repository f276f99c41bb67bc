/*
 * Checks the V3 root metadata record: its exact wire bytes and ID, the state of fresh records, key
 * generations, per-device key lookup, rekeying, membership changes and team folders. The tests
 * build records through fixtures, call the record with its key bundles passed in separately as an
 * extra, then read results from the record, the extra or the error text. Since many calls change
 * the record or the extra in place, later steps in a test depend on earlier ones. Error wording is
 * compared exactly in many places, so a reworded message breaks tests here.
 */
#include "libtarn/md/bare_root_metadata_v3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/md/testing/sodium_peer.h"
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
using testing::DefaultHashHex;

using testing::kV3;

using testing::kAlice;
using testing::kBob;

BareRootMetadataV3 SmallRecordV3() { return testing::SampleRecordV3(); }

// Keys in byte order; capitals first. Empty IDs are nil; empty lists, the
// zero metadata counters and absent extensions are left out.
const std::string kWriterPart =
    "8a a3 42 49 44 c4 10" + Zeros(16) +                                          // BID
    " a9 44 69 73 6b 55 73 61 67 65 05"                                          // DiskUsage
    " a2 49 44 c4 10 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd 16"            // ID
    " a8 52 65 66 42 79 74 65 73 06"                                             // RefBytes
    " aa 55 6e 72 65 66 42 79 74 65 73 07"                                       // UnrefBytes
    " a6 57 46 6c 61 67 73 00"                                                   // WFlags
    " a4 64 61 74 61 c4 01 0d"                                                   // data
    " a3 6c 6b 67 01"                                                            // lkg
    " a3 6c 6d 77 a2 75 31"                                                      // lmw
    " a4 77 6b 69 64 c0";                                                        // wkid
// The leading byte of each map carries its entry count: 86 is a map of six (Flags to wmd) and 8a
// in the writer part is a map of ten (BID to wkid). Strings work the same way, so a5 opens the
// five letters of "Flags". Adding or dropping a field means changing the count byte as well as the
// entry. The writer part comes last, which the next test relies on to append a top-level key.
const std::string kSmallRecordV3 =
    "86 a5 46 6c 61 67 73 01"                                                    // Flags
    " b1 4c 61 73 74 4d 6f 64 69 66 79 69 6e 67 55 73 65 72 a2 75 32"            // LastModifyingUser
    " a8 50 72 65 76 52 6f 6f 74 c0"                                             // PrevRoot
    " a8 52 65 76 69 73 69 6f 6e 03"                                             // Revision
    " a4 72 6b 69 64 c0"                                                         // rkid
    " a3 77 6d 64 " + kWriterPart;                                               // wmd

// Pins the encoding byte for byte. IDs are hashes of these bytes, so a change in key order, in
// number width or in which empty fields are left out would give existing records different IDs.
TEST(BareRootMetadataV3Test, GoldenBytesAndID) {
  const BareRootMetadataV3 md = SmallRecordV3();
  EXPECT_EQ(Hex(*TestCodec()->Encode(md)), kSmallRecordV3);
  EXPECT_EQ(Hex(*md.GetSerializedWriterMetadata(*TestCodec())), kWriterPart);
  auto id = MakeMdID(*TestCodec(), md);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  // The ID is the hash of the whole encoded record, writer part included, so it is recomputed here
  // from the literal bytes instead of from the encoder's output.
  EXPECT_EQ(Hex(id->bytes()), DefaultHashHex(FromHex(kSmallRecordV3)));
}

TEST(BareRootMetadataV3Test, UnknownKeysSurviveAtBothLevels) {
  // "zz" at the top, "q" inside the writer part, each in its place among
  // the known keys.
  std::string wire = kSmallRecordV3;
  // One more top-level entry raises the count from six to seven, 86 to 87.
  wire.replace(0, 2, "87");
  // Must come before the insertion below: the search needs the writer part still in its original
  // form. Only its count byte changes, from ten entries (8a) to eleven (8b).
  wire.replace(wire.find(kWriterPart), 2, "8b");
  // Replacing zero characters inserts. The new entry is the one-letter key "q" with value true
  // (c3), placed before "wkid" because q sorts after "lmw" and before "wkid".
  wire.replace(wire.find(" a4 77 6b 69 64 c0"), 0, " a1 71 c3");
  // Adds "zz" with the two-element array [1, 2]. Appending at the end puts it in the outer map,
  // since the writer part's eleven entries are complete by then, and "zz" sorts after "wmd".
  wire += " a2 7a 7a 92 01 02";
  BareRootMetadataV3 md;
  // Decode returns an error value that tests true on failure, so ASSERT_FALSE here means that
  // decoding succeeded.
  ASSERT_FALSE(TestCodec()->Decode(FromHex(wire), &md));
  EXPECT_EQ(Hex(*TestCodec()->Encode(md)), Hex(FromHex(wire)));
  EXPECT_EQ(Hex(MakeMdID(*TestCodec(), md)->bytes()), DefaultHashHex(FromHex(wire)));
  EXPECT_NE(Hex(*md.GetSerializedWriterMetadata(*TestCodec())).find("a1 71 c3"), std::string::npos)
      << "the writer signature covers the writer part's unknown keys";
  // The copy has to carry the unknown keys too; otherwise a record that was copied and then
  // encoded would get another ID than its source.
  auto copy = md.DeepCopy(*TestCodec());
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(Hex(*TestCodec()->Encode(**copy)), Hex(FromHex(wire)));
}

TEST(BareRootMetadataV3Test, InitialRecords) {
  // The handle is private, with alice as writer, bob as reader, one unresolved writer and a
  // conflict extension. Each part is there so the checks below can show which of them reach the
  // new record and which do not.
  tlf::Handle h = *tlf::MakeHandle(testing::IDs({kAlice.uid}), testing::IDs({kBob.uid}),
                                   {oxbeam1::SocialAssertion{"carol", "twitter"}}, {},
                                   {*tlf::NewHandleExtension(tlf::HandleExtensionConflict, 1, {}, base::Time::FromUnix(86400))});
  auto made = MakeInitialBareRootMetadataV3(TestTlfID(tlf::Type::Private), h);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  const BareRootMetadataV3& md = **made;
  EXPECT_EQ(md.RevisionNumber(), tarnmd::Revision(1));
  EXPECT_TRUE(md.GetPrevRoot().empty());
  EXPECT_EQ(md.BID(), NullBranchID);
  EXPECT_EQ(md.Flags, 0);
  // The counters are unsigned, so one zero sum stands in for five separate zero checks.
  EXPECT_EQ(md.DiskUsage() + md.RefBytes() + md.UnrefBytes() + md.MDDiskUsage() + md.MDRefBytes(), 0u);
  EXPECT_TRUE(md.WriterMetadata.Writers.empty()) << "a private folder's writers are the bundles' users";
  EXPECT_EQ(md.WriterMetadata.UnresolvedWriters.size(), 1u);
  EXPECT_FALSE(md.ConflictInfo) << "the working record sets the extensions";
  EXPECT_EQ(md.LatestKeyGeneration(), 0);
  // Generation 0 means that a private folder has no keys yet, so there is nothing to update and
  // the range is the default one.
  EXPECT_EQ(md.KeyGenerationsToUpdate(), KeyGenRange{});

  // Same private handle, but a public folder ID: the mismatch must be refused instead of producing
  // a record of either type.
  EXPECT_EQ(MakeInitialBareRootMetadataV3(TestTlfID(tlf::Type::Public), h).error().Message(),
            "TlfID and TlfHandle disagree on TLF type");
  auto pub = testing::PublicRecord(kV3, {kAlice.uid});
  EXPECT_EQ(pub->LatestKeyGeneration(), -1);
  // The cast reaches the stored field directly, past the setters. Even with 5 stored, the getter
  // must answer -1, because for a public folder the type decides and not the field.
  static_cast<BareRootMetadataV3&>(*pub).WriterMetadata.LatestKeyGen = 5;
  EXPECT_EQ(pub->LatestKeyGeneration(), -1) << "whatever the record holds";
}

// Follows one private folder from its first key generation to its second. An older key can be read
// only through the current one, so the test checks both the chain and the bounds of the
// generations that may be asked for.
TEST(BareRootMetadataV3Test, KeyGenerations) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), KeysOf({kBob}));
  auto& md = static_cast<BareRootMetadataV3&>(*rec.md);
  auto* extra = dynamic_cast<ExtraMetadataV3*>(rec.extra.get());
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(md.LatestKeyGeneration(), 1);
  // The end of the range is exclusive: with latest generation 1, the range {1, 2} covers
  // generation 1 alone.
  EXPECT_EQ(md.KeyGenerationsToUpdate(), (KeyGenRange{1, 2}));
  // The first generation has no predecessor, so there are no old keys to seal and the encrypted
  // history stays empty.
  EXPECT_TRUE(extra->GetWriterKeyBundle().EncryptedHistoricTLFCryptKeys.EncryptedData.empty());
  EXPECT_TRUE(extra->wkbNew() && extra->rkbNew());
  EXPECT_TRUE(extra->GetWriterKeyBundle().IsWriter(kAlice.uid, kAlice.pub()));
  EXPECT_TRUE(extra->GetReaderKeyBundle().IsReader(kBob.uid, kBob.pub()));
  EXPECT_EQ(*md.GetCurrentTLFPublicKey(extra), rec.folder.Public);
  EXPECT_EQ(md.GetHistoricTLFCryptKey(TestCrypto(), 1, rec.folder.CryptKey, extra).error().Message(),
            "Invalid key generation 1") << "the latest key is never an old key";

  // The second generation seals the first one's key under its own.
  const tarncrypto::TLFCryptKey second = tarncrypto::MakeFakeTLFCryptKeyOrBust("gen2");
  // The device keys passed must equal those already in the bundles; this call adds a generation
  // and does not change membership. It takes the current key as well as the next one, because the
  // current key goes into the history sealed under the next. The updated bundles come back in
  // added->extra, which the later lookups use.
  auto added = md.AddKeyGeneration(*TestCodec(), TestCrypto(), extra, KeysOf({kAlice}), KeysOf({kBob}),
                                   rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, rec.folder.CryptKey,
                                   second);
  ASSERT_TRUE(added.ok()) << added.error().Message();
  EXPECT_EQ(md.LatestKeyGeneration(), 2);
  // One entry for alice and one for bob: writers and readers both get new server halves.
  EXPECT_EQ(added->serverHalves.size(), 2u);
  EXPECT_EQ(*md.GetHistoricTLFCryptKey(TestCrypto(), 1, second, added->extra.get()), rec.folder.CryptKey);
  struct Case {
    KeyGen gen;
    std::string err;
  };
  // With latest generation 2 the valid historic range is 1 <= gen < 2. The cases sit just outside
  // it: 0 is below the first generation, 2 is the current one and 3 does not exist yet.
  const Case bounds[] = {{0, "Invalid key generation 0"}, {2, "Invalid key generation 2"},
                         {3, "Invalid key generation 3"}};
  for (const Case& c : bounds) {
    EXPECT_EQ(md.GetHistoricTLFCryptKey(TestCrypto(), c.gen, second, added->extra.get()).error().Message(), c.err);
  }
  EXPECT_EQ(md.GetHistoricTLFCryptKey(TestCrypto(), 1, second, nullptr).error().Message(), "Invalid extra metadata");
  EXPECT_FALSE(md.GetHistoricTLFCryptKey(TestCrypto(), 1, rec.folder.CryptKey, added->extra.get()).ok())
      << "the wrong current key cannot open the old keys";
}

// Each case breaks one precondition of AddKeyGeneration and expects its exact error. The records
// are shared between cases, so a refusal that changed one would also disturb the cases after it.
TEST(BareRootMetadataV3Test, AddKeyGenerationRefusals) {
  const tarncrypto::TLFCryptKey zero;
  const tarncrypto::TLFCryptKey key = tarncrypto::MakeFakeTLFCryptKeyOrBust("k");
  // This record is at generation 1 with alice as its one writer and no readers, while `fresh`
  // below is at generation 0. Whether a zero current key is right or wrong depends on that
  // difference.
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), {});
  auto fresh = MakeInitialBareRootMetadataV3(TestTlfID(tlf::Type::Private),
                                             *tlf::MakeHandle(testing::IDs({kAlice.uid}), {}, {}, {}, {}));
  auto pub = testing::PublicRecord(kV3, {kAlice.uid});
  // Expected messages embed the formatted key sets, so they are built with the same %+v format
  // instead of being spelled out.
  std::string aliceKeys = base::Format("%+v", KeysOf({kAlice}));
  struct Case {
    const char* name;
    MutableBareRootMetadata* md;
    ExtraMetadata* extra;
    UserDevicePublicKeys writers, readers;
    const tarncrypto::TLFCryptKey* curr;
    const tarncrypto::TLFCryptKey* next;
    std::string err;
  };
  // The current key must be zero exactly when no generation exists. So "zero next" can pass a zero
  // current key on `fresh` and fail on the next key, "zero current" fails on the generation 1
  // record, and "current without generations" fails the other way round. The two "changed" cases
  // pass valid keys, so that the comparison of device sets is what refuses them.
  const std::vector<Case> cases = {
      {"public", pub.get(), nullptr, KeysOf({kAlice}), {}, &zero, &key,
       "Tried to do invalid operation AddKeyGeneration on non-private TLF " + TestTlfID(tlf::Type::Public).String() +
           " (ver=MDVer(SegregatedKeyBundles))"},
      {"no writers", fresh->get(), nullptr, {}, {}, &zero, &key, "updatedWriterKeys unexpectedly empty"},
      {"zero next", fresh->get(), nullptr, KeysOf({kAlice}), {}, &zero, &zero, "Zero next crypt key"},
      {"zero current", rec.md.get(), rec.extra.get(), KeysOf({kAlice}), {}, &zero, &key,
       "Zero current crypt key with latest key generation 1"},
      {"current without generations", fresh->get(), rec.extra.get(), KeysOf({kAlice}), {}, &key, &key,
       "Non-zero current crypt key with no existing key generations"},
      {"no current extra", rec.md.get(), nullptr, KeysOf({kAlice}), {}, &key, &key, "Invalid curr extra metadata"},
      {"writers changed", rec.md.get(), rec.extra.get(), KeysOf({kAlice, kBob}), {}, &key, &key,
       "existingWriterKeys=" + aliceKeys + " != updatedWriterKeys=" + base::Format("%+v", KeysOf({kAlice, kBob}))},
      {"readers changed", rec.md.get(), rec.extra.get(), KeysOf({kAlice}), KeysOf({kBob}), &key, &key,
       "existingReaderKeys=map[] != updatedReaderKeys=" + base::Format("%+v", KeysOf({kBob}))},
  };
  for (const Case& c : cases) {
    // Starts at -1 for the public record, 0 for `fresh` and 1 for `rec`, so the comparison has to
    // be with the value before the call and not with a constant.
    const KeyGen before = c.md->LatestKeyGeneration();
    auto got = c.md->AddKeyGeneration(*TestCodec(), TestCrypto(), c.extra, c.writers, c.readers,
                                      rec.ephemeral.Public, rec.ephemeral.Private, rec.folder.Public, *c.curr,
                                      *c.next);
    EXPECT_EQ(got.error().Message(), c.err) << c.name;
    EXPECT_EQ(c.md->LatestKeyGeneration(), before) << c.name << ": a failure changes nothing";
  }

  // A device key that cannot be boxed to fails the split; the record is as it was.
  UserDevicePublicKeys bad;
  // This input passes the argument checks that the table covers and fails later, while the key is
  // being split for the device. It shows that the generation is not advanced before that work has
  // succeeded.
  bad[kAlice.uid][tarncrypto::CryptPublicKey(oxbeam1::KID("0121"))] = true;
  auto failed = (*fresh)->AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, bad, {}, rec.ephemeral.Public,
                                           rec.ephemeral.Private, rec.folder.Public, zero, key);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ((*fresh)->LatestKeyGeneration(), 0);
}

// A lookup has three outcomes that callers must tell apart: parameters found, success with `found`
// false for an unknown user or device, and an error for an unusable generation or a corrupt
// bundle.
TEST(BareRootMetadataV3Test, CryptKeyParams) {
  // A second device for bob that is never put in the bundles, so his user entry exists while this
  // key does not.
  const TestDevice bobLaptop = Device(2, "bob-laptop");
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), KeysOf({kBob}));
  auto* extra = dynamic_cast<ExtraMetadataV3*>(rec.extra.get());
  const MutableBareRootMetadata& md = *rec.md;

  auto writer = md.GetTLFCryptKeyParams(1, kAlice.uid, kAlice.pub(), extra);
  ASSERT_TRUE(writer.ok()) << writer.error().Message();
  EXPECT_TRUE(writer->found);
  EXPECT_EQ(writer->ePubKey, rec.ephemeral.Public);
  // The server half ID must be the one stored for this very user and device, since it names the
  // half that the device has to ask for.
  EXPECT_EQ(writer->serverHalfID, extra->GetWriterKeyBundle().Keys.at(kAlice.uid).at(kAlice.pub()).ServerHalfID);
  auto reader = md.GetTLFCryptKeyParams(1, kBob.uid, kBob.pub(), extra);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(reader->found);
  auto unknownDevice = md.GetTLFCryptKeyParams(1, kBob.uid, bobLaptop.pub(), extra);
  ASSERT_TRUE(unknownDevice.ok());
  EXPECT_FALSE(unknownDevice->found);
  auto unknownUser = md.GetTLFCryptKeyParams(1, oxbeam1::MakeTestUID(9), kBob.pub(), extra);
  ASSERT_TRUE(unknownUser.ok());
  EXPECT_FALSE(unknownUser->found);

  // Only the latest generation is encrypted per device. Generation 0 lies before the latest, 1, so
  // the answer is a typed error and not `found` set to false.
  auto older = md.GetTLFCryptKeyParams(0, kAlice.uid, kAlice.pub(), extra);
  EXPECT_TRUE(base::causeIs<TLFCryptKeyNotPerDeviceEncrypted>(older.error()));
  EXPECT_EQ(older.error().Message(), "TLF crypt key for " + TestTlfID(tlf::Type::Private).String() +
                                         " at generation 0 is not per-device encrypted");

  // A user in both bundles is answered from the writer bundle.
  extra->readerKeyBundle().Keys[kAlice.uid][kAlice.pub()].EPubKeyIndex = 0;
  // The two entries are set apart on purpose: reader index 0 is valid, writer index 5 is not.
  // Getting the writer error proves which bundle answered. The bundle holds one ephemeral key, so
  // 0 is the only valid index and 5 >= 1 fails.
  extra->writerKeyBundle().Keys[kAlice.uid][kAlice.pub()].EPubKeyIndex = 5;
  EXPECT_EQ(md.GetTLFCryptKeyParams(1, kAlice.uid, kAlice.pub(), extra).error().Message(),
            "Invalid writer key index 5 >= 1");
  // Bob is in the reader bundle alone, so his bad index reaches the reader check. Index 1 is the
  // first value past the end of a list of one.
  extra->readerKeyBundle().Keys[kBob.uid][kBob.pub()].EPubKeyIndex = 1;
  EXPECT_EQ(md.GetTLFCryptKeyParams(1, kBob.uid, kBob.pub(), extra).error().Message(),
            "Invalid reader key index 1 >= 1");
  // Negative indexes have their own error, because a test against the upper bound alone would let
  // -1 through.
  extra->readerKeyBundle().Keys[kBob.uid][kBob.pub()].EPubKeyIndex = -1;
  EXPECT_EQ(md.GetTLFCryptKeyParams(1, kBob.uid, kBob.pub(), extra).error().Message(),
            "Invalid negative reader key index -1");
}

TEST(BareRootMetadataV3Test, BundleLookups) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), {});
  auto missing = rec.md->GetTLFCryptKeyParams(1, kAlice.uid, kAlice.pub(), nullptr);
  EXPECT_TRUE(base::isType<missingKeyBundlesError>(missing.error()));
  // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
  // text after the newline is left open.
  EXPECT_EQ(missing.error().Message().rfind("Missing key bundles: \n", 0), 0u) << missing.error().Message();

  // An extra of a foreign type, there to make the cast to ExtraMetadataV3 fail. The copy methods
  // exist because the base class demands them, and return empty pointers.
  class OtherExtra : public ExtraMetadata {
   public:
    base::Result<std::shared_ptr<ExtraMetadata>> DeepCopy(const tarncodec::Codec&) const override {
      return std::shared_ptr<ExtraMetadata>();
    }
    base::Result<std::shared_ptr<ExtraMetadata>> MakeSuccessorCopy(const tarncodec::Codec&) const override {
      return std::shared_ptr<ExtraMetadata>();
    }
    MetadataVer MetadataVersion() const override { return MetadataVer::InitialExtra; }
  } other;
  EXPECT_NE(rec.md->GetCurrentTLFPublicKey(&other).error().Message().find("Expected *ExtraMetadataV3, got "),
            std::string::npos);

  // A public record with an extra fails every check that wants none.
  auto pub = testing::PublicRecord(kV3, {kAlice.uid});
  testing::FakeTeamChecker checker;
  const base::Context ctx = base::Context::Background();
  EXPECT_NE(pub->IsReader(ctx, kAlice.uid, kAlice.pub(), checker, rec.extra.get()).error().Message().find(
                "Expected nil, got "),
            std::string::npos);
  EXPECT_FALSE(pub->MakeBareTlfHandle(rec.extra.get()).ok());
  // Bob is not among the writers of this public folder, yet he may read it; writing still depends
  // on the writer list, as the next two checks show.
  EXPECT_TRUE(*pub->IsReader(ctx, kBob.uid, kBob.pub(), checker, nullptr));
  EXPECT_TRUE(*pub->IsWriter(ctx, kAlice.uid, kAlice.pub(), {}, checker, nullptr));
  EXPECT_FALSE(*pub->IsWriter(ctx, kBob.uid, kBob.pub(), {}, checker, nullptr));
  EXPECT_TRUE(base::causeIs<InvalidNonPrivateTLFOperation>(pub->GetUserDevicePublicKeys(nullptr).error()));
}

// FinalizeRekey recomputes the bundle IDs and marks a bundle as new only if its ID differs from
// the one in the record. The test moves from no change, to a changed reader bundle, to a failing
// call.
TEST(BareRootMetadataV3Test, FinalizeRekeySetsFlagsOnlyForChangedBundles) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), KeysOf({kBob}));
  auto& md = static_cast<BareRootMetadataV3&>(*rec.md);
  auto succ = md.MakeSuccessorCopy(*TestCodec(), TestCrypto(), rec.extra.get(), kV3, nullptr, true);
  ASSERT_TRUE(succ.ok());
  auto* extra = dynamic_cast<ExtraMetadataV3*>(succ->extra.get());
  ASSERT_NE(extra, nullptr);
  // The source extra had both flags set, as for bundles just made. The successor has to clear
  // them, or unchanged bundles would count as new again.
  EXPECT_FALSE(extra->wkbNew() || extra->rkbNew()) << "a successor reuses the bundles";
  EXPECT_EQ(succ->md->RevisionNumber(), md.RevisionNumber()) << "the working record advances it";

  ASSERT_FALSE(succ->md->FinalizeRekey(TestCrypto(), extra));
  EXPECT_FALSE(extra->wkbNew() || extra->rkbNew());
  // Any change of content gives the reader bundle another ID; repeating the ephemeral key is
  // enough. The writer bundle is left alone, so its flag must stay false.
  extra->readerKeyBundle().TLFEphemeralPublicKeys.push_back(rec.ephemeral.Public);
  ASSERT_FALSE(succ->md->FinalizeRekey(TestCrypto(), extra));
  EXPECT_FALSE(extra->wkbNew());
  EXPECT_TRUE(extra->rkbNew());
  EXPECT_EQ(succ->md->GetTLFReaderKeyBundleID(), *MakeTLFReaderKeyBundleID(TestCrypto(), extra->GetReaderKeyBundle()));
  EXPECT_EQ(succ->md->FinalizeRekey(TestCrypto(), nullptr).Message(), "Invalid extra metadata");

  extra->writerKeyBundle().Keys.clear();
  const TLFReaderKeyBundleID before = succ->md->GetTLFReaderKeyBundleID();
  // Changes the reader bundle too, so that its ID would come out different if it were stored. With
  // the writer bundle unusable at the same time, the unchanged reader ID below shows that neither
  // ID is stored unless both can be computed.
  extra->readerKeyBundle().TLFEphemeralPublicKeys.clear();
  EXPECT_EQ(succ->md->FinalizeRekey(TestCrypto(), extra).Message(),
            "Writer key bundle with no keys (MakeTLFWriterKeyBundleID)");
  EXPECT_EQ(succ->md->GetTLFReaderKeyBundleID(), before) << "a failure changes no ID";
}

TEST(BareRootMetadataV3Test, PromoteAndRevoke) {
  const TestDevice carol = Device(3, "carol");
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), KeysOf({kBob, carol}));
  auto* extra = dynamic_cast<ExtraMetadataV3*>(rec.extra.get());
  // Bob is a reader and the other user is not. The call must check the whole set before moving
  // anyone, or bob would be promoted by a call that failed.
  EXPECT_EQ(rec.md->PromoteReaders({kBob.uid, oxbeam1::MakeTestUID(9)}, extra).Message(),
            "Could not find " + oxbeam1::MakeTestUID(9).String() + " in rkb");
  EXPECT_TRUE(extra->GetReaderKeyBundle().IsReader(kBob.uid, kBob.pub())) << "nothing moved";
  ASSERT_FALSE(rec.md->PromoteReaders({kBob.uid}, extra));
  EXPECT_TRUE(extra->GetWriterKeyBundle().IsWriter(kBob.uid, kBob.pub()));
  EXPECT_FALSE(extra->GetReaderKeyBundle().IsReader(kBob.uid, kBob.pub()));
  ASSERT_FALSE(rec.md->PromoteReaders({}, nullptr)) << "an empty set does not look at the bundles";

  // The arguments are the devices that remain, not those to remove. Alice alone is kept, so bob,
  // by now a writer, and carol, still a reader, both go: two removed users from two different
  // bundles.
  auto removed = rec.md->RevokeRemovedDevices(KeysOf({kAlice}), {}, extra);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_TRUE(removed->at(kBob.uid).userRemoved);
  EXPECT_TRUE(removed->at(carol.uid).userRemoved);
  EXPECT_EQ(extra->GetWriterKeyBundle().Keys.size(), 1u);
  EXPECT_TRUE(extra->GetReaderKeyBundle().Keys.empty());
}

TEST(BareRootMetadataV3Test, UpdateKeyBundlesAddsDevices) {
  const TestDevice aliceNew = Device(1, "alice-new");
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), KeysOf({kBob}));
  auto* extra = dynamic_cast<ExtraMetadataV3*>(rec.extra.get());
  auto eph = *TestCrypto().MakeRandomTLFEphemeralKeys();
  // A V3 record takes exactly one crypt key here, the current one, so an empty list is refused.
  // The same arguments are used again below with the key supplied.
  EXPECT_EQ(rec.md->UpdateKeyBundles(TestCrypto(), extra, KeysOf({kAlice, aliceNew}), KeysOf({kBob}), eph.Public,
                                     eph.Private, {})
                .error()
                .Message(),
            "(MDv3) Expected 1 TLF crypt key, got 0");
  auto halves = rec.md->UpdateKeyBundles(TestCrypto(), extra, KeysOf({kAlice, aliceNew}), KeysOf({kBob}),
                                         eph.Public, eph.Private, {rec.folder.CryptKey});
  ASSERT_TRUE(halves.ok()) << halves.error().Message();
  ASSERT_EQ(halves->size(), 1u);
  // Alice has two devices now, but only the new one needs a server half, so her entry holds one.
  EXPECT_EQ(halves->front().at(kAlice.uid).size(), 1u);
  // Index 0 is the ephemeral key from the record's creation, still used by alice's first device;
  // the new device points to the key added by this update. The total of two in the next check also
  // shows that the refused call above added none.
  EXPECT_EQ(extra->GetWriterKeyBundle().Keys.at(kAlice.uid).at(aliceNew.pub()).EPubKeyIndex, 1);
  EXPECT_EQ(extra->GetWriterKeyBundle().TLFEphemeralPublicKeys.size(), 2u);
  EXPECT_EQ(extra->GetReaderKeyBundle().TLFEphemeralPublicKeys.size(), 1u) << "no new reader, no new key";
}

// In a team folder the rights come from the team checker and not from key bundles, which is why
// the extra is null throughout. Alice is listed as a writer and bob as a reader, so each check
// depends on the role asked for.
TEST(BareRootMetadataV3Test, TeamFolders) {
  const oxbeam1::TeamID team = oxbeam1::MakeTestTeamID(7);
  auto md = testing::TeamRecord(team);
  testing::FakeTeamChecker checker;
  checker.writers.insert(kAlice.uid.String());
  checker.readers.insert(kBob.uid.String());
  const base::Context ctx = base::Context::Background();
  EXPECT_TRUE(*md->IsWriter(ctx, kAlice.uid, kAlice.pub(), {}, checker, nullptr));
  EXPECT_FALSE(*md->IsWriter(ctx, kBob.uid, kBob.pub(), {}, checker, nullptr));
  EXPECT_TRUE(*md->IsReader(ctx, kBob.uid, kBob.pub(), checker, nullptr));
  md->SetLatestKeyGenerationForTeamTLF(4);
  EXPECT_EQ(md->LatestKeyGeneration(), 4);
  // The writer list is where a team record keeps its team ID. With the list empty there is no team
  // to ask about, so the result is an error and not a plain "no".
  md->SetWriters({});
  EXPECT_FALSE(md->IsReader(ctx, kBob.uid, kBob.pub(), checker, nullptr).ok()) << "a team record needs its team";
  EXPECT_FALSE(md->MakeBareTlfHandle(nullptr).ok());
  md->SetWriters({kAlice.uid.AsUserOrTeam()});
  EXPECT_FALSE(md->IsWriter(ctx, kAlice.uid, kAlice.pub(), {}, checker, nullptr).ok()) << "a user is not a team";
}

TEST(BareRootMetadataV3Test, BareHandlesHaveTheFolderType) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), KeysOf({kBob}));
  auto* extra = dynamic_cast<ExtraMetadataV3*>(rec.extra.get());
  auto h = rec.md->MakeBareTlfHandle(extra);
  ASSERT_TRUE(h.ok()) << h.error().Message();
  EXPECT_EQ(h->Writers, tlf::UIDList(testing::IDs({kAlice.uid})));
  EXPECT_EQ(h->Readers, tlf::UIDList(testing::IDs({kBob.uid})));

  // A team ID as the only bundle user would make a team handle.
  extra->writerKeyBundle().Keys.clear();
  extra->readerKeyBundle().Keys.clear();
  // Indexing the map is enough to insert the entry; the user gets an empty device map. The team ID
  // passes as a UID here because it is wrapped from its string form.
  extra->writerKeyBundle().Keys[oxbeam1::UID(oxbeam1::MakeTestTeamID(7).String())];
  EXPECT_EQ(rec.md->MakeBareTlfHandle(extra).error().Message(), "TlfID and TlfHandle disagree on TLF type");
}

// The wrong folder type ends the process instead of returning an error, so the call runs in a
// child process and its output is matched against the message. GoogleTest runs suites whose names
// end in DeathTest before the others.
TEST(BareRootMetadataV3DeathTest, TeamGenerationOnlyForTeamFolders) {
  auto pub = testing::PublicRecord(kV3, {kAlice.uid});
  EXPECT_DEATH(pub->SetLatestKeyGenerationForTeamTLF(1),
               "Can't call SetLatestKeyGenerationForTeamTLF on a public TLF");
}

}  // namespace
}  // namespace libtarn
