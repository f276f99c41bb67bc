// The validity, successor, last-modifier and rekey-request checks of both
// record formats.
#include "libtarn/md/md_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "libtarn/md/bare_root_metadata_v2.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::Device;
using testing::KeysOf;
using testing::KeyedRecord;
using testing::PrivateRecord;
using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;
using testing::TestTlfID;
using testing::MDIDOf;

using testing::kV2;
using testing::kV3;

using testing::kAlice;
using testing::kBob;
const oxbeam1::UID kCarolUID = oxbeam1::MakeTestUID(3);

// A valid revision 1 by alice, with bob as reader; version 2 records carry
// alice's writer signature.
KeyedRecord ValidRecord(MetadataVer ver) {
  // The fields have to be in place before the signing below: the version 2 signature covers the
  // writer part, private metadata included. The signing call is made for version 3 too and must
  // report no error there either.
  KeyedRecord rec = PrivateRecord(ver, KeysOf({kAlice}), KeysOf({kBob}));
  rec.md->SetSerializedPrivateMetadata(base::Bytes{1, 2, 3});
  rec.md->SetLastModifyingWriter(kAlice.uid);
  rec.md->SetLastModifyingUser(kAlice.uid);
  testing::FixedKeySigner signer("alice-laptop");
  EXPECT_FALSE(rec.md->SignWriterMetadataInternally(base::Context::Background(), *TestCodec(), signer));
  return rec;
}

// A record that a case may change freely, together with its own key bundles. Both are deep copies,
// so the record they came from stays as it was for the next case.
struct Copy {
  std::unique_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
};

Copy CopyOf(const KeyedRecord& rec) {
  Copy c{rec.md->DeepCopy(*TestCodec()).value(), nullptr};
  if (rec.extra) c.extra = rec.extra->DeepCopy(*TestCodec()).value();
  return c;
}

struct ValidityCase {
  const char* name;
  std::function<void(Copy&)> change;
  // Expected texts by version; "" for valid.
  std::string v2, v3;
};

// Every case starts from a new copy of one valid record, makes its change, seals the copy again
// and compares the whole error text. Sealing keeps a changed writer part from failing on its
// signature first, so that the text comes from the rule the case is about.
TEST(IsValidAndSignedTest, PrivateRecordsOfBothVersions) {
  const tarnmd::ID prev = MDIDOf(7);
  const std::string prevHex = prev.String();
  const std::string alice = kAlice.uid.String();
  // Gives a change that sets the revision and the previous root together. Leaving out the root
  // sets the null ID, which the checks take as having none.
  auto setRev = [](int64_t rev, std::optional<tarnmd::ID> prevRoot = std::nullopt) {
    return [=](Copy& c) {
      c.md->SetRevision(tarnmd::Revision(rev));
      c.md->SetPrevRoot(prevRoot.value_or(tarnmd::ID()));
    };
  };
  // A final record takes the next revision number but repeats the previous root of the record
  // before it, so its rules lie one revision higher. Revision 1 can't be final, final revision 2
  // must have no previous root, just as revision 1 has none, and final revision 3 needs one.
  // Merged records belong on the null branch and unmerged ones on a real branch. The last writer
  // must be one of the writers, while the last user may also be a reader.
  const std::vector<ValidityCase> cases = {
      {"valid", [](Copy&) {}, "", ""},
      {"final at 1", [](Copy& c) { c.md->SetFinalBit(); }, "Invalid final revision 1", "Invalid final revision 1"},
      {"final at 2 after the first", [&](Copy& c) { c.md->SetFinalBit(); setRev(2)(c); }, "", ""},
      {"final at 2 with a previous root",
       [&](Copy& c) { c.md->SetFinalBit(); setRev(2, prev)(c); },
       "Invalid PrevRoot " + prevHex + " for initial final revision",
       "Invalid PrevRoot " + prevHex + " for initial final revision"},
      {"final at 3 without one", [&](Copy& c) { c.md->SetFinalBit(); setRev(3)(c); },
       "No PrevRoot for non-initial final revision", "No PrevRoot for non-initial final revision"},
      {"revision 0", setRev(0), "Invalid revision 0", "Invalid revision 0"},
      {"revision 1 with a previous root", setRev(1, prev), "Invalid PrevRoot " + prevHex + " for initial revision",
       "Invalid PrevRoot " + prevHex + " for initial revision"},
      {"revision 2 without one", setRev(2), "No PrevRoot for non-initial revision",
       "No PrevRoot for non-initial revision"},
      {"revision 2 with one", setRev(2, prev), "", ""},
      {"no private data", [](Copy& c) { c.md->SetSerializedPrivateMetadata({}); }, "No private metadata",
       "No private metadata"},
      {"unmerged on the null branch", [](Copy& c) { c.md->SetUnmerged(); },
       "Branch ID 00000000000000000000000000000000 doesn't match merged status unmerged",
       "Branch ID 00000000000000000000000000000000 doesn't match merged status unmerged"},
      {"merged on a branch", [](Copy& c) { c.md->SetBranchID(testing::BranchOf(5)); },
       "Branch ID 05050505050505050505050505050505 doesn't match merged status merged",
       "Branch ID 05050505050505050505050505050505 doesn't match merged status merged"},
      {"unmerged on a branch", [](Copy& c) { c.md->SetUnmerged(); c.md->SetBranchID(testing::BranchOf(5)); }, "", ""},
      {"the writer is a reader", [](Copy& c) { c.md->SetLastModifyingWriter(kBob.uid); },
       "Invalid modifying writer " + kBob.uid.String(), "Invalid modifying writer " + kBob.uid.String()},
      {"the user is a stranger", [](Copy& c) { c.md->SetLastModifyingUser(kCarolUID); },
       "Invalid modifying user " + kCarolUID.String(), "Invalid modifying user " + kCarolUID.String()},
      {"a reader modified it", [](Copy& c) { c.md->SetLastModifyingUser(kBob.uid); }, "", ""},
  };
  testing::FakeTeamChecker checker;
  const base::Context ctx = base::Context::Background();
  for (MetadataVer ver : {kV2, kV3}) {
    const KeyedRecord rec = ValidRecord(ver);
    for (const ValidityCase& c : cases) {
      Copy copy = CopyOf(rec);
      c.change(copy);
      if (ver == kV3) {
        ASSERT_FALSE(copy.md->FinalizeRekey(TestCrypto(), copy.extra.get()));
      } else {
        // The "no private data" case changes what the signature covers. Without signing again,
        // version 2 would stop at "Could not verify writer metadata" and not reach the expected
        // text.
        testing::FixedKeySigner signer("alice-laptop");
        ASSERT_FALSE(copy.md->SignWriterMetadataInternally(ctx, *TestCodec(), signer));
      }
      base::Error err = copy.md->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, copy.extra.get(),
                                                  tarncrypto::VerifyingKey());
      EXPECT_EQ(err.Message(), ver == kV3 ? c.v3 : c.v2) << c.name << " " << String(ver);
      if (err) {
        EXPECT_EQ(err.get()->Stack() != nullptr, ver == kV3) << c.name << ": only version 3 keeps stacks";
      }
    }
  }
}

// A version 3 record stores the ID of each key bundle, and the check computes both again from the
// extra metadata. The first two parts change one bundle each and leave the stored ID alone, so the
// two no longer agree; the third drops the bundles altogether.
TEST(IsValidAndSignedTest, Version3KeyMaterial) {
  const KeyedRecord rec = ValidRecord(kV3);
  testing::FakeTeamChecker checker;
  const base::Context ctx = base::Context::Background();
  auto check = [&](const Copy& c) {
    return c.md->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, c.extra.get(), {}).Message();
  };
  Copy wkb = CopyOf(rec);
  auto& v3 = static_cast<BareRootMetadataV3&>(*wkb.md);
  const TLFWriterKeyBundleID stored = v3.WriterMetadata.WKeyBundleID;
  static_cast<ExtraMetadataV3&>(*wkb.extra).writerKeyBundle().TLFEphemeralPublicKeys.clear();
  const TLFWriterKeyBundleID computed =
      *MakeTLFWriterKeyBundleID(TestCrypto(), static_cast<ExtraMetadataV3&>(*wkb.extra).GetWriterKeyBundle());
  EXPECT_EQ(check(wkb), "Expected WKB ID " + stored.String() + ", got " + computed.String());

  Copy rkb = CopyOf(rec);
  const TLFReaderKeyBundleID storedR = rkb.md->GetTLFReaderKeyBundleID();
  static_cast<ExtraMetadataV3&>(*rkb.extra).readerKeyBundle().Keys.clear();
  const TLFReaderKeyBundleID computedR =
      *MakeTLFReaderKeyBundleID(TestCrypto(), static_cast<ExtraMetadataV3&>(*rkb.extra).GetReaderKeyBundle());
  EXPECT_EQ(check(rkb), "Expected RKB ID " + storedR.String() + ", got " + computedR.String());

  Copy missing = CopyOf(rec);
  missing.extra = nullptr;
  EXPECT_EQ(check(missing).rfind("Missing key bundles", 0), 0u);
}

// Covers what the version 2 writer signature protects and when it is looked at. None of the copies
// is signed again after its change, unlike in the table of the first test.
TEST(IsValidAndSignedTest, Version2SignatureFirstOfAll) {
  const KeyedRecord rec = ValidRecord(kV2);
  testing::FakeTeamChecker checker;
  const base::Context ctx = base::Context::Background();
  auto check = [&](const Copy& c) {
    return c.md->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, nullptr, {}).Message();
  };
  // Two things are wrong at once. Revision 0 alone would give "Invalid revision 0", so the text
  // shows that a missing signature is reported before the revision is looked at.
  Copy unsigned_ = CopyOf(rec);
  static_cast<BareRootMetadataV2&>(*unsigned_.md).WriterMetadataSigInfo = {};
  unsigned_.md->SetRevision(tarnmd::Revision(0));
  EXPECT_EQ(check(unsigned_), "Missing WriterMetadata signature");

  Copy tampered = CopyOf(rec);
  tampered.md->SetSerializedPrivateMetadata(base::Bytes{9});
  EXPECT_EQ(check(tampered).rfind("Could not verify writer metadata: ", 0), 0u) << check(tampered);
  // Revision 2 needs a previous root, so both are set. The signature made at revision 1 still
  // fits, because neither field is in the signed writer part.
  Copy outside = CopyOf(rec);
  outside.md->SetRevision(tarnmd::Revision(2));
  outside.md->SetPrevRoot(MDIDOf(1));
  EXPECT_EQ(check(outside), "") << "the revision is outside the writer part";

  // Only the signature's version is filled in and nothing is signed. The expected text therefore
  // shows that the folder type is refused before the signature is verified.
  BareRootMetadataV2 team;
  team.WriterMetadata.ID = TestTlfID(tlf::Type::SingleTeam);
  team.WriterMetadata.SerializedPrivateMetadata = base::Bytes{1};
  team.WriterMetadata.Writers = tlf::UIDList({oxbeam1::MakeTestTeamID(1).AsUserOrTeam()});
  team.Revision = tarnmd::Revision(1);
  team.WriterMetadataSigInfo.Version = tarncrypto::SigED25519;
  EXPECT_EQ(team.IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, nullptr, {}).Message(),
            "BareRootMetadataV2 doesn't support team TLFs");
}

// The right to write comes from the record's own writer list for a public folder and from the team
// checker for a team folder. Both are checked here without key bundles, so the extra metadata is
// null.
TEST(IsValidAndSignedTest, PublicAndTeamAuthority) {
  testing::FakeTeamChecker checker;
  const base::Context ctx = base::Context::Background();
  auto pub = testing::PublicRecord(kV3, {kAlice.uid});
  pub->SetSerializedPrivateMetadata(base::Bytes{1});
  pub->SetLastModifyingWriter(kAlice.uid);
  pub->SetLastModifyingUser(kCarolUID);
  EXPECT_EQ(pub->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, nullptr, {}).Message(), "")
      << "anyone may be the last user of a public folder";
  pub->SetLastModifyingWriter(kBob.uid);
  EXPECT_EQ(pub->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, nullptr, {}).Message(),
            "Invalid modifying writer " + kBob.uid.String());

  const oxbeam1::TeamID tid = oxbeam1::MakeTestTeamID(7);
  auto team = testing::TeamRecord(tid);
  team->SetSerializedPrivateMetadata(base::Bytes{1});
  team->SetLastModifyingWriter(kAlice.uid);
  team->SetLastModifyingUser(kBob.uid);
  // Alice is granted before the first check and bob isn't, so the writer question passes and the
  // reader question is the one that fails.
  checker.writers.insert(kAlice.uid.String());
  EXPECT_EQ(team->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, nullptr, {}).Message(),
            "Invalid modifying user " + kBob.uid.String());
  EXPECT_EQ(checker.asked, (std::vector<std::string>{"writer " + tid.String() + " " + kAlice.uid.String(),
                                                     "reader " + tid.String() + " " + kBob.uid.String()}));
  checker.readers.insert(kBob.uid.String());
  EXPECT_EQ(team->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, nullptr, {}).Message(), "");
  checker.fail = base::NewError("service down");
  checker.asked.clear();
  EXPECT_EQ(team->IsValidAndSigned(ctx, *TestCodec(), TestCrypto(), checker, nullptr, {}).Message(), "service down");
  EXPECT_EQ(checker.asked.size(), 2u) << "both questions are asked before either answer counts";
}

// A change to a valid pair of records and what must come of it. The status is compared only where
// the version's expected text isn't empty, so a case that is valid in one version can still carry
// the status for the other.
struct SuccessorCase {
  const char* name;
  std::function<void(MutableBareRootMetadata& curr, MutableBareRootMetadata& next)> change;
  std::string v2, v3;
  // The metadata server's status for the failure.
  int32_t status;
};

TEST(CheckValidSuccessorTest, BothVersions) {
  // The current record's ID is handed to the check by the caller, so a made-up one will do. The
  // second ID is the current record's own previous root, which a final successor repeats.
  const tarnmd::ID currID = MDIDOf(0x11);
  const tarnmd::ID currPrev = MDIDOf(0x22);
  const std::string tlfHex = TestTlfID(tlf::Type::Private).String();
  // Expected usages follow from the valid pair: 100 + 5 added - 2 removed = 103, and for metadata
  // 10 + 2 = 12, or 10 + 3 = 13 where the case sets 3 ref bytes. A copied writer part must leave
  // the usage at 100, whatever its ref bytes say. In the last case version 3 reports nothing,
  // because the successor's metadata ref bytes equal the current record's 2; version 2 compares
  // the sum all the same.
  const std::vector<SuccessorCase> cases = {
      {"valid", [](auto&, auto&) {}, "", "", 0},
      {"after a final record", [](auto& c, auto&) { c.SetFinalBit(); }, "Metadata is final", "Metadata is final",
       2800},
      {"not even a final one", [](auto& c, auto& n) { c.SetFinalBit(); n.SetFinalBit(); }, "Metadata is final",
       "Metadata is final", 2800},
      {"another folder", [](auto&, auto& n) { n.SetTlfID(TestTlfID(tlf::Type::Public)); },
       "TLF ID " + tlfHex + " doesn't match successor TLF ID " + TestTlfID(tlf::Type::Public).String(),
       "TLF ID " + tlfHex + " doesn't match successor TLF ID " + TestTlfID(tlf::Type::Public).String(), 2800},
      {"a revision skipped", [](auto&, auto& n) { n.SetRevision(tarnmd::Revision(7)); },
       "MD revision 7 isn't next in line for our current revision 5",
       "MD revision 7 isn't next in line for our current revision 5", 2802},
      {"the wrong previous root", [&](auto&, auto& n) { n.SetPrevRoot(currPrev); },
       "PrevRoot " + currPrev.String() + " doesn't match expected " + currID.String(),
       "PrevRoot " + currPrev.String() + " doesn't match expected " + currID.String(), 2803},
      {"a final successor repeats the previous root",
       [&](auto&, auto& n) { n.SetFinalBit(); n.SetPrevRoot(currPrev); }, "", "", 0},
      {"two branches", [](auto& c, auto& n) {
         // Both records are unmerged here, so only the branch IDs clash. In the next case the IDs
         // differ too, but the successor is merged, and that is reported in place of the branch.
         c.SetUnmerged(); c.SetBranchID(testing::BranchOf(1)); n.SetUnmerged(); n.SetBranchID(testing::BranchOf(2)); },
       "Unexpected branch ID on successor: 01010101010101010101010101010101 vs. 02020202020202020202020202020202",
       "Unexpected branch ID on successor: 01010101010101010101010101010101 vs. 02020202020202020202020202020202",
       2800},
      {"merged after unmerged", [](auto& c, auto&) { c.SetUnmerged(); c.SetBranchID(testing::BranchOf(1)); },
       "merged MD can't follow unmerged MD", "merged MD can't follow unmerged MD", 2800},
      {"unmerged after merged on a new branch", [](auto&, auto& n) { n.SetUnmerged(); n.SetBranchID(testing::BranchOf(3)); },
       "", "", 0},
      {"disk usage off", [](auto&, auto& n) { n.SetDiskUsage(99); }, "Disk usage 99 doesn't match expected 103",
       "Disk usage 99 doesn't match expected 103", 2804},
      {"copied writer part keeps the usage", [](auto&, auto& n) {
         // The successor still says 5 bytes added and 2 removed, but with the copied bit these
         // belong to an earlier revision and must not be counted again, so 100 and 10 are right.
         n.SetWriterMetadataCopiedBit(); n.SetDiskUsage(100); n.SetMDDiskUsage(10); }, "", "", 0},
      {"copied writer part with changed usage", [](auto&, auto& n) { n.SetWriterMetadataCopiedBit(); },
       "Disk usage 103 doesn't match expected 100", "Disk usage 103 doesn't match expected 100", 2804},
      {"metadata usage off with other ref bytes", [](auto&, auto& n) { n.SetMDRefBytes(3); n.SetMDDiskUsage(20); },
       "Disk usage 20 doesn't match expected 13", "Disk usage 20 doesn't match expected 13", 2804},
      {"metadata usage off with the same ref bytes", [](auto&, auto& n) { n.SetMDRefBytes(2); n.SetMDDiskUsage(20); },
       "Disk usage 20 doesn't match expected 12", "", 2804},
  };
  for (MetadataVer ver : {kV2, kV3}) {
    for (const SuccessorCase& c : cases) {
      // Revision 5 with usage 100 and metadata usage 10 (ref bytes 2), then
      // revision 6 adding 5 and removing 2 bytes and 2 metadata bytes.
      KeyedRecord rec = PrivateRecord(ver, KeysOf({kAlice}), {});
      auto curr = rec.md->DeepCopy(*TestCodec()).value();
      curr->SetRevision(tarnmd::Revision(5));
      curr->SetPrevRoot(currPrev);
      curr->SetDiskUsage(100);
      curr->SetMDDiskUsage(10);
      curr->SetMDRefBytes(2);
      auto next = rec.md->DeepCopy(*TestCodec()).value();
      next->SetRevision(tarnmd::Revision(6));
      next->SetPrevRoot(currID);
      next->SetRefBytes(5);
      next->SetUnrefBytes(2);
      next->SetDiskUsage(103);
      next->SetMDRefBytes(2);
      next->SetMDDiskUsage(12);
      c.change(*curr, *next);
      const std::string want = ver == kV3 ? c.v3 : c.v2;
      EXPECT_EQ(curr->CheckValidSuccessor(currID, *next).Message(), want) << c.name << " " << String(ver);
      base::Error server = curr->CheckValidSuccessorForServer(currID, *next);
      // With no error the cast gives null, which counts as status 0. An error that can't be
      // exported also gives 0 and so fails a case that wants a status.
      const auto* exported = dynamic_cast<const libob::ExportableError*>(server.get());
      EXPECT_EQ(exported == nullptr ? 0 : exported->ToStatus().Code, want.empty() ? 0 : c.status) << c.name;
    }
  }
}

// The record is at revision 1 with no usage. Each step puts right the field that failed before and
// breaks another, since the check stops at its first finding; the typed error must then hold both
// the wanted and the found value.
TEST(CheckValidSuccessorTest, ServerErrorsCarryTheValues) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), {});
  auto next = rec.md->DeepCopy(*TestCodec()).value();
  next->SetRevision(tarnmd::Revision(9));
  base::Error err = rec.md->CheckValidSuccessorForServer(MDIDOf(1), *next);
  const auto* rev = base::errorAs<tarnmd::ServerErrorConflictRevision>(err);
  ASSERT_NE(rev, nullptr) << err.Message();
  EXPECT_EQ(rev->Expected, tarnmd::Revision(2));
  EXPECT_EQ(rev->Actual, tarnmd::Revision(9));
  next->SetRevision(tarnmd::Revision(2));
  next->SetPrevRoot(MDIDOf(3));
  base::Error prevErr = rec.md->CheckValidSuccessorForServer(MDIDOf(1), *next);
  const auto* prev = base::errorAs<tarnmd::ServerErrorConflictPrevRoot>(prevErr);
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(prev->Expected, MDIDOf(1));
  EXPECT_EQ(prev->Actual, MDIDOf(3));
  EXPECT_TRUE(prev->Desc.empty());
  next->SetPrevRoot(MDIDOf(1));
  // Nothing was added or removed, so the expected usage stays 0 and the 4 is reported as the
  // actual one.
  next->SetDiskUsage(4);
  base::Error usageErr = rec.md->CheckValidSuccessorForServer(MDIDOf(1), *next);
  const auto* usage = base::errorAs<tarnmd::ServerErrorConflictDiskUsage>(usageErr);
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->Expected, 0u);
  EXPECT_EQ(usage->Actual, 4u);
}

// The successor of the largest 64-bit revision is the smallest one, so the check has to count with
// wrapping. It compares the two records with each other only, which is why a negative revision
// passes here.
TEST(CheckValidSuccessorTest, RevisionsWrapAround) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), {});
  rec.md->SetRevision(tarnmd::Revision(std::numeric_limits<int64_t>::max()));
  auto next = rec.md->DeepCopy(*TestCodec()).value();
  next->SetRevision(tarnmd::Revision(std::numeric_limits<int64_t>::min()));
  next->SetPrevRoot(MDIDOf(1));
  EXPECT_EQ(rec.md->CheckValidSuccessor(MDIDOf(1), *next).Message(), "");
}

// Unless the writer part is copied, the last writer must match, and in version 2 also the key that
// made the writer signature. For a copied writer part the last modifying user is compared instead.
TEST(IsLastModifiedByTest, BothVersions) {
  testing::FixedKeySigner bobSigner("bob-phone");
  const tarncrypto::VerifyingKey aliceKey = testing::FixedKeySigner("alice-laptop").GetVerifyingKey();
  for (MetadataVer ver : {kV2, kV3}) {
    KeyedRecord rec = ValidRecord(ver);
    EXPECT_EQ(rec.md->IsLastModifiedBy(kAlice.uid, aliceKey).Message(), "") << String(ver);
    EXPECT_EQ(rec.md->IsLastModifiedBy(kBob.uid, aliceKey).Message(),
              "Last writer " + kAlice.uid.String() + " != " + kBob.uid.String());
    const std::string keyErr = "Last writer verifying key " + aliceKey.String() + " != " +
                               bobSigner.GetVerifyingKey().String();
    EXPECT_EQ(rec.md->IsLastModifiedBy(kAlice.uid, bobSigner.GetVerifyingKey()).Message(), ver == kV2 ? keyErr : "")
        << "version 3 leaves the keys to the envelope";
    // Alice is still the last writer and her signature is still there, but the copied bit says
    // that she didn't make this revision. Bob's user ID now decides, and his key isn't compared
    // with the one that signed.
    rec.md->SetWriterMetadataCopiedBit();
    rec.md->SetLastModifyingUser(kBob.uid);
    EXPECT_EQ(rec.md->IsLastModifiedBy(kBob.uid, bobSigner.GetVerifyingKey()).Message(), "")
        << "a copied writer part was last written by someone else";
    EXPECT_EQ(rec.md->IsLastModifiedBy(kAlice.uid, aliceKey).Message(),
              "Last modifier " + kBob.uid.String() + " != " + kAlice.uid.String());
  }
}

// A reader may ask for a rekey by putting its own devices into the key bundles, as long as the
// writer part stays as it was. Each request is a successor of the same earlier record, judged on
// behalf of bob.
TEST(IsValidRekeyRequestTest, BothVersions) {
  const TestDevice bobNew = Device(2, "bob-new");
  const TestDevice carol = Device(3, "carol");
  for (MetadataVer ver : {kV2, kV3}) {
    const KeyedRecord prev = ValidRecord(ver);
    // The copied bit is set before the change runs, so that a case can clear it again. A request
    // that breaks a rule gives the value false, not an error.
    auto request = [&](std::function<void(Copy&)> change) -> base::Result<bool> {
      Copy next = CopyOf(prev);
      next.md->SetWriterMetadataCopiedBit();
      change(next);
      return next.md->IsValidRekeyRequest(*TestCodec(), *prev.md, kBob.uid, prev.extra.get(), next.extra.get());
    };
    auto eph = *TestCrypto().MakeRandomTLFEphemeralKeys();
    // Lists bob's first device along with the new one and gives no writer devices, so the update
    // concerns the reader's keys alone.
    auto rekeySelf = [&](const TestDevice& device) {
      return [&, device](Copy& c) {
        UserDevicePublicKeys readers = KeysOf({kBob, device});
        ASSERT_TRUE(c.md->UpdateKeyBundles(TestCrypto(), c.extra.get(), {}, readers, eph.Public, eph.Private,
                                           prev.cryptKeys)
                        .ok());
      };
    };
    EXPECT_TRUE(*request([](Copy&) {})) << String(ver);
    EXPECT_TRUE(*request(rekeySelf(bobNew))) << String(ver) << ": the reader adds its own device and key";
    EXPECT_FALSE(*request([](Copy& c) { c.md->ClearWriterMetadataCopiedBit(); })) << String(ver);
    EXPECT_FALSE(*request([](Copy& c) { c.md->AddRefBytes(1); })) << String(ver) << ": a writer field";
    EXPECT_TRUE(*request([&](Copy& c) {
      c.md->SetUnresolvedReaders({oxbeam1::SocialAssertion{"x", "twitter"}});
    })) << String(ver) << ": unresolved readers lie outside the writer part";
    EXPECT_FALSE(*request([&](Copy& c) {
      ASSERT_TRUE(c.md->UpdateKeyBundles(TestCrypto(), c.extra.get(), {}, KeysOf({carol}), eph.Public, eph.Private,
                                         prev.cryptKeys)
                      .ok());
    })) << String(ver) << ": another user's devices";
  }
}

TEST(IsValidRekeyRequestTest, FormatsAndExtras) {
  const KeyedRecord v2 = ValidRecord(kV2);
  const KeyedRecord v3 = ValidRecord(kV3);
  Copy next = CopyOf(v3);
  next.md->SetWriterMetadataCopiedBit();
  // The earlier extra metadata is null here as well, yet the answer is false and not an error, so
  // the formats are compared before the extras. With matching formats, as below, a null on either
  // side is an error.
  EXPECT_FALSE(*next.md->IsValidRekeyRequest(*TestCodec(), *v2.md, kBob.uid, nullptr, next.extra.get()))
      << "formats must match";
  EXPECT_EQ(next.md->IsValidRekeyRequest(*TestCodec(), *v3.md, kBob.uid, nullptr, next.extra.get()).error().Message(),
            "Invalid previous extra metadata");
  EXPECT_EQ(next.md->IsValidRekeyRequest(*TestCodec(), *v3.md, kBob.uid, v3.extra.get(), nullptr).error().Message(),
            "Invalid extra metadata");

  // A reader's rekey may add to the ephemeral keys, never change those there.
  auto& rkb = static_cast<ExtraMetadataV3&>(*next.extra).readerKeyBundle();
  auto eph = *TestCrypto().MakeRandomTLFEphemeralKeys();
  // The edits go straight into the successor's bundle. With a key appended, the earlier list is
  // still the start of the new one, and the request holds although the bundle ID in the record
  // isn't refreshed. Replacing the first key or emptying the list then breaks that start.
  rkb.TLFEphemeralPublicKeys.push_back(eph.Public);
  EXPECT_TRUE(*next.md->IsValidRekeyRequest(*TestCodec(), *v3.md, kBob.uid, v3.extra.get(), next.extra.get()));
  rkb.TLFEphemeralPublicKeys.front() = eph.Public;
  EXPECT_FALSE(*next.md->IsValidRekeyRequest(*TestCodec(), *v3.md, kBob.uid, v3.extra.get(), next.extra.get()));
  rkb.TLFEphemeralPublicKeys.clear();
  EXPECT_FALSE(*next.md->IsValidRekeyRequest(*TestCodec(), *v3.md, kBob.uid, v3.extra.get(), next.extra.get()));

  // Only the signature's version differs from the earlier record, and that is enough for a no.
  Copy v2next = CopyOf(v2);
  v2next.md->SetWriterMetadataCopiedBit();
  static_cast<BareRootMetadataV2&>(*v2next.md).WriterMetadataSigInfo.Version = tarncrypto::SigED25519ForTARN;
  EXPECT_FALSE(*v2next.md->IsValidRekeyRequest(*TestCodec(), *v2.md, kBob.uid, nullptr, nullptr))
      << "version 2 also keeps the writer signature";
}

}  // namespace
}  // namespace libtarn
