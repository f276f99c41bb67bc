/*
 * Checks that signing, encoding, decoding and verifying a folder's root record agree, for record
 * versions 2 and 3. SignedRecord builds a filled-in private record signed with alice's fixed key,
 * and Check runs the full validity check on it. The tests change a byte, a signature, a version or
 * a bit and compare the error or the bytes that come back. Libsodium serves as a second
 * implementation, so signer and verifier cannot merely share a mistake. The closing tests wrap the
 * same record for reading and for the successor check.
 */
#include "libtarn/md/root_metadata_signed.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/bare_root_metadata_v2.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/md/testing/sodium_peer.h"
#include "libtarn/md/testing/wire_samples.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;
using testing::Device;
using testing::FixedKeySigner;
using testing::KeysOf;
using testing::KeyedRecord;
using testing::PrivateRecord;
using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;
using testing::TestTlfID;
using testing::DefaultHashHex;
using testing::ForTARN;
using testing::SodiumVerifies;

using testing::kV2;
using testing::kV3;

using testing::kAlice;
using testing::kBob;

// A valid revision 1 by alice's device, signed as the service would.
struct Signed {
  KeyedRecord rec;
  RootMetadataSigned rmds;
};

// The setters run before the signing steps, because a setter called later would change bytes that
// a signature covers, and Check would fail. Alice is the one writer and bob the one reader.
Signed SignedRecord(MetadataVer ver) {
  Signed s{PrivateRecord(ver, KeysOf({kAlice}), KeysOf({kBob})), {}};
  s.rec.md->SetSerializedPrivateMetadata(base::Bytes{1, 2, 3});
  s.rec.md->SetLastModifyingWriter(kAlice.uid);
  s.rec.md->SetLastModifyingUser(kAlice.uid);
  s.rec.md->SetDiskUsage(17);
  FixedKeySigner signer("alice-laptop");
  const base::Context ctx = base::Context::Background();
  // A base::Error converts to true when it holds an error, so EXPECT_FALSE means success. Version
  // 2 keeps its writer signature inside the record, so this step must precede the envelope
  // signature, which covers the encoded record with that signature in it.
  EXPECT_FALSE(s.rec.md->SignWriterMetadataInternally(ctx, *TestCodec(), signer));
  auto rmds = SignBareRootMetadata(ctx, *TestCodec(), signer, signer, s.rec.md, base::Time::FromUnix(100));
  EXPECT_TRUE(rmds.ok()) << rmds.error().Message();
  s.rmds = std::move(rmds).value();
  return s;
}

base::Error Check(const RootMetadataSigned& rmds, const ExtraMetadata* extra) {
  testing::FakeTeamChecker checker;
  return rmds.IsValidAndSigned(base::Context::Background(), *TestCodec(), TestCrypto(), checker, extra);
}


TEST(RootMetadataSignedTest, LibsodiumVerifiesOurSignatures) {
  const Signed v3 = SignedRecord(kV3);
  // Rebuilds the signed bytes: the envelope signature covers the whole encoded record, the writer
  // signature just the serialized writer metadata. Version 3 signs them behind the ForTARN prefix,
  // version 2 as they are.
  base::Bytes record = *TestCodec()->Encode(v3.rmds.bare());
  base::Bytes writerPart = *v3.rmds.bare().GetSerializedWriterMetadata(*TestCodec());
  EXPECT_EQ(v3.rmds.SigInfo.Version, tarncrypto::SigED25519ForTARN);
  EXPECT_TRUE(SodiumVerifies(v3.rmds.SigInfo, ForTARN(record)));
  EXPECT_TRUE(SodiumVerifies(v3.rmds.WriterSigInfo, ForTARN(writerPart)));
  EXPECT_FALSE(SodiumVerifies(v3.rmds.SigInfo, record)) << "version 2 signatures cover the prefix";

  const Signed v2 = SignedRecord(kV2);
  EXPECT_EQ(v2.rmds.SigInfo.Version, tarncrypto::SigED25519);
  EXPECT_TRUE(SodiumVerifies(v2.rmds.SigInfo, *TestCodec()->Encode(v2.rmds.bare())));
  EXPECT_TRUE(SodiumVerifies(v2.rmds.WriterSigInfo, *v2.rmds.bare().GetSerializedWriterMetadata(*TestCodec())));
}

TEST(RootMetadataSignedTest, OurVerifyAcceptsLibsodiumSignatures) {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_keypair(pub.data(), secret.data());
  // The key ID is put together by hand from two leading bytes, the 32-byte Ed25519 public key and
  // one closing byte: 2 + 32 + 1 = 35 bytes.
  base::Bytes kid{0x01, 0x20};
  kid.insert(kid.end(), pub.begin(), pub.end());
  kid.push_back(0x0a);
  const tarncrypto::VerifyingKey key(oxbeam1::KIDFromSlice(kid));
  const base::Bytes data{5, 6, 7};
  for (tarncrypto::SigVer ver : {tarncrypto::SigED25519, tarncrypto::SigED25519ForTARN}) {
    // Libsodium needs the exact message for the version, while Verify below gets the bare data in
    // both cases and has to derive the prefix from sig.Version.
    std::vector<uint8_t> message = ver == tarncrypto::SigED25519 ? std::vector<uint8_t>(data.begin(), data.end())
                                                                 : ForTARN(data);
    tarncrypto::SignatureInfo sig;
    sig.Version = ver;
    sig.VerifyingKey = key;
    // The buffer needs its full size up front, since crypto_sign_detached writes 64 bytes through
    // the raw pointer. Ed25519 signatures have a fixed length, so the length output may be null.
    sig.Signature = base::Bytes(crypto_sign_BYTES, 0);
    crypto_sign_detached(sig.Signature.data(), nullptr, message.data(), message.size(), secret.data());
    EXPECT_FALSE(tarncrypto::Verify(data, sig)) << ver;
    sig.Version = ver == tarncrypto::SigED25519 ? tarncrypto::SigED25519ForTARN : tarncrypto::SigED25519;
    EXPECT_TRUE(tarncrypto::Verify(data, sig)) << "the other version covers other bytes";
  }
}

TEST(RootMetadataSignedTest, ValidRecordsAndOneByteTampering) {
  for (MetadataVer ver : {kV2, kV3}) {
    const Signed s = SignedRecord(ver);
    EXPECT_EQ(Check(s.rmds, s.rec.extra.get()).Message(), "") << String(ver);
    base::Bytes wire = *EncodeRootMetadataSigned(*TestCodec(), s.rmds);
    // The timestamp comes from the caller of the decoder, not from the wire: the record was signed
    // with time 100, and the decoded copy reports the 5 passed here.
    auto back = DecodeRootMetadataSigned(*TestCodec(), s.rmds.bare().TlfID(), ver, kV3, wire, base::Time::FromUnix(5));
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(Check(*back, s.rec.extra.get()).Message(), "");
    EXPECT_EQ(back->untrustedServerTimestamp(), base::Time::FromUnix(5));

    // DiskUsage 17 is "a9 44 69 73 6b 55 73 61 67 65 11": make it 18.
    const std::string diskUsage = "44 69 73 6b 55 73 61 67 65 11";
    std::string hex = Hex(wire);
    size_t at = hex.find(diskUsage);
    ASSERT_NE(at, std::string::npos);
    // Hex writes two digits per byte with a space between, so the ten-byte pattern has 10 * 3 - 1
    // = 29 characters and its last byte starts at offset 27. Swapping 11 for 12 keeps the length,
    // so the bytes still decode and the signature check has to notice.
    hex.replace(at + diskUsage.size() - 2, 2, "12");
    auto tampered = DecodeRootMetadataSigned(*TestCodec(), s.rmds.bare().TlfID(), ver, kV3, FromHex(hex), {});
    ASSERT_TRUE(tampered.ok());
    const std::string err = Check(*tampered, s.rec.extra.get()).Message();
    if (ver == kV3) {
      // rfind with position 0 matches at the start alone, so this tests for a prefix. In version 2
      // the changed byte breaks both signatures, and the order of the checks decides which error
      // appears.
      EXPECT_EQ(err.rfind("Could not verify root metadata: ", 0), 0u) << err;
    } else {
      EXPECT_EQ(err.rfind("Could not verify writer metadata: ", 0), 0u) << "version 2 checks its own signature first";
    }
  }
}

TEST(RootMetadataSignedTest, MissingSignatures) {
  Signed s = SignedRecord(kV3);
  RootMetadataSigned noSig = s.rmds;
  noSig.SigInfo = {};
  EXPECT_EQ(Check(noSig, s.rec.extra.get()).Message(), "Missing RootMetadata signature");
  RootMetadataSigned noWriterSig = s.rmds;
  noWriterSig.WriterSigInfo = {};
  EXPECT_EQ(Check(noWriterSig, s.rec.extra.get()).Message(), "Missing WriterMetadata signature");
  RootMetadataSigned swapped = s.rmds;
  // One signer made both signatures, so they share a key and differ in the bytes they cover.
  // Swapped, they must fail as bad signatures, not as missing ones.
  std::swap(swapped.SigInfo, swapped.WriterSigInfo);
  EXPECT_EQ(Check(swapped, s.rec.extra.get()).Message().rfind("Could not verify root metadata: ", 0), 0u);
}

TEST(RootMetadataSignedTest, Version2WritesItsOuterWriterSignatureEmpty) {
  const Signed s = SignedRecord(kV2);
  const auto& inner = static_cast<const BareRootMetadataV2&>(s.rmds.bare()).WriterMetadataSigInfo;
  EXPECT_TRUE(s.rmds.WriterSigInfo.Equals(inner)) << "in memory the outer one is a copy";
  base::Bytes wire = *EncodeRootMetadataSigned(*TestCodec(), s.rmds);
  // "WriterSigInfo" then the empty signature record.
  EXPECT_NE(Hex(wire).find("ad 57 72 69 74 65 72 53 69 67 49 6e 66 6f 83 a1 6b c0 a1 73 c0 a1 76 00"),
            std::string::npos);
  // The wire carries the outer field empty, so decoding has to fill it again from the inner
  // signature.
  auto back = DecodeRootMetadataSigned(*TestCodec(), TestTlfID(tlf::Type::Private), kV2, kV3, wire, {});
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->WriterSigInfo.Equals(inner));

  // Bytes whose outer writer signature is not empty.
  base::Bytes filled = *TestCodec()->Encode(s.rmds);
  auto refused = DecodeRootMetadataSigned(*TestCodec(), TestTlfID(tlf::Type::Private), kV2, kV3, filled, {});
  EXPECT_EQ(refused.error().Message().rfind(
                "Decoded RootMetadataSigned with version 2 unexpectedly has non-nil writer signature ", 0),
            0u)
      << refused.error().Message();

  // Encoding drops the outer copy, so one that differs from the inner signature would be lost
  // silently. The encoder compares the two first.
  RootMetadataSigned mismatched = s.rmds;
  mismatched.WriterSigInfo = s.rmds.SigInfo;
  EXPECT_EQ(EncodeRootMetadataSigned(*TestCodec(), mismatched).error().Message(),
            base::Format("Expected writer sig info %v, got %v", inner, s.rmds.SigInfo));
}

TEST(RootMetadataSignedTest, GoldenEnvelopes) {
  const std::string sigHex = "83 a1 6b c4 03 01 20 ab a1 73 c4 01 ee a1 76 02";
  // "MD", "SigInfo", "WriterSigInfo"; version 2 writes the last one empty.
  const RootMetadataSigned v3 = testing::SampleSigned(kV3);
  // The envelope's field order, names and signatures are spelled out, while the nested record
  // comes from the codec itself. A change to the record's layout alone therefore does not break
  // this comparison.
  EXPECT_EQ(Hex(*EncodeRootMetadataSigned(*TestCodec(), v3)),
            "83 a2 4d 44 " + Hex(*TestCodec()->Encode(testing::SampleRecordV3())) + " a7 53 69 67 49 6e 66 6f " +
                sigHex + " ad 57 72 69 74 65 72 53 69 67 49 6e 66 6f " + sigHex);
  const RootMetadataSigned v2 = testing::SampleSigned(kV2);
  EXPECT_EQ(Hex(*EncodeRootMetadataSigned(*TestCodec(), v2)),
            "83 a2 4d 44 " + Hex(*TestCodec()->Encode(v2.bare())) + " a7 53 69 67 49 6e 66 6f " + sigHex +
                " ad 57 72 69 74 65 72 53 69 67 49 6e 66 6f 83 a1 6b c0 a1 73 c0 a1 76 00");
  EXPECT_NE(Hex(*TestCodec()->Encode(v2.bare())).find("57 72 69 74 65 72 4d 65 74 61 64 61 74 61 53 69 67 49 6e 66 6f " +
                                                      sigHex),
            std::string::npos)
      << "the inner signature is the one that travels";
}

TEST(RootMetadataSignedTest, IDsAndMerkleHashes) {
  const Signed s = SignedRecord(kV3);
  // The ID hashes the encoded record without the envelope signatures. MerkleHash below hashes the
  // plain encoding of the whole envelope, signatures included.
  auto id = MakeMdID(*TestCodec(), s.rmds.bare());
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(Hex(id->bytes()), DefaultHashHex(*TestCodec()->Encode(s.rmds.bare())));
  auto merkle = s.rmds.MerkleHash(TestCrypto());
  ASSERT_TRUE(merkle.ok());
  EXPECT_EQ(Hex(merkle->bytes()), DefaultHashHex(*TestCodec()->Encode(s.rmds)));
  auto slot = tarnmd::MakeID(*TestCodec(), s.rmds.MD);
  ASSERT_TRUE(slot.ok());
  EXPECT_EQ(*slot, *id);

  auto empty = std::make_shared<BareRootMetadataV3>();
  empty->WriterMetadata.ID = TestTlfID(tlf::Type::Private);
  EXPECT_TRUE(base::causeIs<tarnmd::MissingDataError>(MakeMdID(*TestCodec(), *empty).error()));
}

TEST(RootMetadataSignedTest, FinalCopies) {
  for (MetadataVer ver : {kV2, kV3}) {
    const Signed s = SignedRecord(ver);
    const tlf::HandleExtension finalized =
        *tlf::NewHandleExtension(tlf::HandleExtensionFinalized, 1, libob::NewNormalizedUsername("alice"),
                                 base::Time::FromUnix(86400));
    // The copy moves from revision 1 to 2 and gains two bits, but no new signature. Check still
    // has to pass, so it cannot verify the copy's bytes as they stand and must allow for what
    // finalizing changed.
    auto final = s.rmds.MakeFinalCopy(*TestCodec(), base::Time::FromUnix(9), finalized);
    ASSERT_TRUE(final.ok()) << final.error().Message();
    EXPECT_EQ(final->bare().RevisionNumber(), tarnmd::Revision(2));
    EXPECT_TRUE(final->bare().IsFinal());
    EXPECT_TRUE(final->bare().IsWriterMetadataCopiedSet());
    EXPECT_EQ(Check(*final, s.rec.extra.get()).Message(), "") << String(ver) << ": the old signatures still verify";
    EXPECT_EQ(s.rmds.bare().RevisionNumber(), tarnmd::Revision(1)) << "the original is as it was";
    EXPECT_TRUE(base::isType<MetadataIsFinalError>(
        final->MakeFinalCopy(*TestCodec(), {}, finalized).error()));

    // This extension is well formed and s.rmds is not final, so the refusal rests on the
    // extension's type alone.
    const tlf::HandleExtension conflict =
        *tlf::NewHandleExtension(tlf::HandleExtensionConflict, 1, {}, base::Time::FromUnix(86400));
    EXPECT_EQ(s.rmds.MakeFinalCopy(*TestCodec(), {}, conflict).error().Message(),
              "Extension " + conflict.String() + " does not have finalized type");
  }
}

TEST(RootMetadataSignedTest, LastModifiedBy) {
  const tarncrypto::VerifyingKey aliceKey = FixedKeySigner("alice-laptop").GetVerifyingKey();
  const tarncrypto::VerifyingKey bobKey = FixedKeySigner("bob-phone").GetVerifyingKey();
  Signed s = SignedRecord(kV3);
  EXPECT_EQ(s.rmds.IsLastModifiedBy(kAlice.uid, aliceKey).Message(), "");
  EXPECT_EQ(s.rmds.IsLastModifiedBy(kAlice.uid, bobKey).Message(),
            "Last modifier verifying key " + aliceKey.String() + " != " + bobKey.String());

  // Bob re-signs alice's revision with a copied writer part: still valid.
  auto copied = s.rec.md->DeepCopy(*TestCodec()).value();
  // The copied bit marks the writer part as carried over from alice while the last user becomes
  // bob. Working on a deep copy leaves the record behind s as it was.
  copied->SetWriterMetadataCopiedBit();
  copied->SetLastModifyingUser(kBob.uid);
  FixedKeySigner bob("bob-phone");
  auto rmds = makeRootMetadataSigned(s.rmds.SigInfo, s.rmds.WriterSigInfo, std::move(copied), {});
  ASSERT_TRUE(rmds.ok());
  // Just the key is replaced; the signature bytes are still alice's. That is enough, since
  // IsLastModifiedBy compares user and key and does not verify signatures.
  rmds->SigInfo.VerifyingKey = bobKey;
  EXPECT_EQ(rmds->IsLastModifiedBy(kBob.uid, bobKey).Message(), "");
}

TEST(RootMetadataSignedTest, DecodingVersions) {
  const Signed s = SignedRecord(kV3);
  const base::Bytes wire = *EncodeRootMetadataSigned(*TestCodec(), s.rmds);
  const tlf::ID id = TestTlfID(tlf::Type::Private);
  auto below = DecodeRootMetadataSigned(*TestCodec(), id, MetadataVer(-1), kV3, wire, {});
  EXPECT_TRUE(base::isType<InvalidMetadataVersionError>(below.error()));
  EXPECT_EQ(below.error().Message(), "Invalid metadata version -1 for folder " + id.String());
  // With a limit of 3, version 4 lies above the limit; with a limit of 4 it is within the limit
  // but has no decoder. Callers get the same error type for both.
  for (MetadataVer maxVer : {kV3, MetadataVer(4)}) {
    auto above = DecodeRootMetadataSigned(*TestCodec(), id, MetadataVer(4), maxVer, wire, {});
    EXPECT_TRUE(base::isType<NewMetadataVersionError>(above.error())) << above.error().Message();
    EXPECT_EQ(above.error().Message(),
              "The metadata for folder " + id.String() + " is of a version (4) that we can't read");
  }
  auto bare = DecodeRootMetadata(*TestCodec(), id, kV3, kV3, *TestCodec()->Encode(s.rmds.bare()));
  ASSERT_TRUE(bare.ok()) << bare.error().Message();
  EXPECT_NE(dynamic_cast<BareRootMetadataV3*>(bare->get()), nullptr);
  // Reading version 3 bytes with the version 2 layout does not fail in the codec. The folder ID
  // just stays unset, and the check for it catches the mismatch.
  auto asV2 = DecodeRootMetadata(*TestCodec(), id, MetadataVer::FirstValid, kV3, *TestCodec()->Encode(s.rmds.bare()));
  EXPECT_EQ(asV2.error().Message(), "Decoded metadata has no folder ID") << "a v3 record has no v2 folder ID";
  EXPECT_EQ(DecodeRootMetadataSigned(*TestCodec(), id, kV3, kV3, FromHex("80"), {}).error().Message(),
            "Decoded metadata has no folder ID");
  EXPECT_FALSE(DecodeRootMetadataSigned(*TestCodec(), id, kV3, kV3, FromHex("81 a2 4d 44 91"), {}).ok());
  EXPECT_EQ(DecodeRootMetadataSigned(*TestCodec(), id, kV3, kV3, FromHex("81 a2 4d 44 c0"), {}).error().Message(),
            "Decoded metadata has no folder ID") << "a nil record";
}

TEST(ImmutableRootMetadataTest, WrapsAndChecks) {
  const Signed s = SignedRecord(kV2);
  auto md = std::make_shared<RootMetadata>(s.rec.md, s.rec.extra);
  const tarncrypto::VerifyingKey aliceKey = FixedKeySigner("alice-laptop").GetVerifyingKey();
  const tarnmd::ID id = *MakeMdID(*TestCodec(), s.rmds.bare());
  auto irmd = MakeImmutableRootMetadata(md, aliceKey, id, base::Time::FromUnix(3), true);
  EXPECT_EQ(irmd->MdID(), id);
  EXPECT_EQ(irmd->LastModifyingWriterVerifyingKey(), aliceKey);
  EXPECT_TRUE(irmd->putToServer());
  EXPECT_EQ(irmd->TlfID(), TestTlfID(tlf::Type::Private));
  EXPECT_EQ(irmd->LatestKeyGeneration(), 1);

  const tarncrypto::VerifyingKey bobKey = FixedKeySigner("bob-phone").GetVerifyingKey();
  // EXPECT_DEATH runs its statement in a child process, so md is unchanged from one case to the
  // next. Each of these four cases spoils one argument of the call that worked above.
  EXPECT_DEATH(MakeImmutableRootMetadata(md, bobKey, id, base::Time::FromUnix(3), true), "key mismatch: sig has ");
  EXPECT_DEATH(MakeImmutableRootMetadata(md, {}, id, base::Time::FromUnix(3), true),
               "zero writerVerifyingKey passed to MakeImmutableRootMetadata");
  EXPECT_DEATH(MakeImmutableRootMetadata(md, aliceKey, {}, base::Time::FromUnix(3), true),
               "zero mdID passed to MakeImmutableRootMetadata");
  EXPECT_DEATH(MakeImmutableRootMetadata(md, aliceKey, id, {}, true),
               "zero localTimestamp passed to MakeImmutableRootMetadata");
  // Empties the signature in the record that md shares with s, so later uses of md would see it
  // too; this case has to come last.
  static_cast<BareRootMetadataV2&>(*s.rec.md).WriterMetadataSigInfo = {};
  EXPECT_DEATH(MakeImmutableRootMetadata(md, aliceKey, id, base::Time::FromUnix(3), true),
               "MDV2 with nil writer signature");
}

TEST(ImmutableRootMetadataTest, SuccessorCheckThroughTheWrapper) {
  const Signed s = SignedRecord(kV3);
  auto curr = std::make_shared<RootMetadata>(s.rec.md, s.rec.extra);
  // The deep copy keeps curr at revision 1 while next moves to 2 and points back to curr's ID.
  // Going from 1 to 2 passes; turned round, 2 to 1 must be a revision mismatch.
  auto nextBare = s.rec.md->DeepCopy(*TestCodec()).value();
  const tarnmd::ID id = *MakeMdID(*TestCodec(), s.rmds.bare());
  nextBare->SetRevision(tarnmd::Revision(2));
  nextBare->SetPrevRoot(id);
  auto next = std::make_shared<RootMetadata>(std::move(nextBare), s.rec.extra);
  ReadOnlyRootMetadata a(curr), b(next);
  EXPECT_EQ(a.CheckValidSuccessor(id, b).Message(), "");
  EXPECT_TRUE(base::isType<MDRevisionMismatch>(b.CheckValidSuccessor(id, a)));
}

}  // namespace
}  // namespace libtarn
