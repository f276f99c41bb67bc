/*
 * Checks RootMetadata, the working record that ties together a bare record, its extra metadata,
 * the folder handle and the private data. Revision3 builds a readable record with one recorded op;
 * tests derive successors from it for writers and readers, or change its counters and block
 * changes. Fakes for the key manager and the outside service supply replies and log the calls made
 * to them. A rule that recurs is that deriving a successor, or failing an update, leaves the
 * receiver as it was. The death tests at the end cover the invariants that abort the process.
 */
#include "libtarn/md/root_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/unknown_fields.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/errors/errors.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/private_metadata.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/ops/block_changes.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"
#include "tarncodec/helpers.h"

namespace libtarn {
namespace {

using testing::Device;
using testing::KeysOf;
using testing::KeyedRecord;
using testing::PointerTo;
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

libob::NormalizedUsername Name(const char* n) { return libob::NewNormalizedUsername(n); }

TlfHandle PrivateHandle() {
  return TlfHandle(tlf::Type::Private, {{kAlice.uid.AsUserOrTeam(), Name("alice")}},
                   {{kBob.uid.AsUserOrTeam(), Name("bob")}}, {}, {}, std::nullopt, std::nullopt, "alice#bob");
}

// BlockInfo is a BlockPointer with a size added, so the cast assigns just the pointer part and
// EncodedSize is set on its own. That size is what the byte counters add up.
BlockInfo InfoOf(uint8_t n, uint32_t size) {
  BlockInfo info;
  static_cast<BlockPointer&>(info) = PointerTo(n);
  info.EncodedSize = size;
  return info;
}

std::shared_ptr<testing::testOp> Op(const char* name) {
  auto o = std::make_shared<testing::testOp>();
  o->Name = name;
  return o;
}

// A readable revision 3 of a private folder, with changes recorded.
RootMetadata Revision3(MetadataVer ver) {
  KeyedRecord rec = PrivateRecord(ver, KeysOf({kAlice}), KeysOf({kBob}));
  RootMetadata md = makeRootMetadata(rec.md, rec.extra, std::make_shared<TlfHandle>(PrivateHandle()));
  md.SetRevision(tarnmd::Revision(3));
  md.SetPrevRoot(MDIDOf(2));
  md.SetSerializedPrivateMetadata(base::Bytes{7, 7});
  // A private record counts as readable once its directory pointer is set. Without this line the
  // successor tests would start from an unreadable folder.
  static_cast<BlockPointer&>(md.Data().Dir) = PointerTo(9);
  // AddOp has to come before AddRefBlock, because a block is recorded on the last op. The result
  // is one op, RefBytes 10 and DiskUsage 10, which the successor tests count on.
  md.AddOp(Op("a"));
  md.AddRefBlock(InfoOf(1, 10));
  return md;
}

struct Services {
  testing::FakeKeyManager keys;
  testing::FakeVEVUV vevuv;
};

TEST(RootMetadataTest, SuccessorForAWriter) {
  const RootMetadata md = Revision3(kV3);
  Services s;
  oxbeam1::MerkleRootV2 root;
  root.Seqno = 42;
  // Finding 42 in the successor shows that its Merkle root was asked for during the call and not
  // copied from the old revision.
  s.vevuv.calls.Reply("GetCurrentMerkleRoot", root);
  auto next = md.MakeSuccessor(base::Context::Background(), kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv,
                               s.vevuv, MDIDOf(3), true);
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->Revision(), tarnmd::Revision(4));
  EXPECT_EQ(next->PrevRoot(), MDIDOf(3));
  EXPECT_EQ(next->MerkleRoot().Seqno, 42);
  // A writer's successor starts with no changes, so the serialized private data, which belongs to
  // the old revision, is dropped and RefBytes returns to 0. DiskUsage stays at 10 because it is a
  // running total, not a count per revision.
  EXPECT_TRUE(next->GetSerializedPrivateMetadata().empty());
  EXPECT_TRUE(next->Data().Changes.Ops.empty());
  EXPECT_EQ(next->RefBytes(), 0u);
  EXPECT_EQ(next->DiskUsage(), 10u);
  EXPECT_FALSE(next->IsRekeySet() || next->IsWriterMetadataCopiedSet());
  EXPECT_EQ(next->Data().Dir.ID, md.Data().Dir.ID);
  EXPECT_EQ(s.keys.calls.Count("GetTLFCryptKeyOfAllGenerations"), 0u) << "no conversion, no keys";

  // The receiver is as it was.
  EXPECT_EQ(md.Revision(), tarnmd::Revision(3));
  EXPECT_EQ(md.Data().Changes.Ops.size(), 1u);
  EXPECT_EQ(md.RefBytes(), 10u);
  EXPECT_EQ(md.GetSerializedPrivateMetadata().size(), 2u);
}

TEST(RootMetadataTest, WritersSuccessorKeepsThePrivateDataButTheChanges) {
  RootMetadata md = Revision3(kV3);
  md.SetLastGCRevision(tarnmd::Revision(2));
  md.Data().Dir.Size = 77;
  codec::UnknownFieldSet unknown;
  // A field that this code has no member for must survive into the successor, or writing a new
  // revision would erase it.
  ASSERT_FALSE(unknown.add("zz", std::vector<uint8_t>{0x07}));
  md.Data().unknown.CodecSetUnknownFields(unknown);
  Services s;
  auto next = md.MakeSuccessor(base::Context::Background(), kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv,
                               s.vevuv, MDIDOf(3), true);
  ASSERT_TRUE(next.ok()) << next.error().Message();

  // expected is a full copy that loses just its changes, so a field that MakeSuccessor dropped
  // would show as a difference without being named here.
  PrivateMetadata expected = md.Data();
  expected.Changes = BlockChanges{};
  auto same = tarncodec::Equal(*TestCodec(), next->Data(), expected);
  ASSERT_TRUE(same.ok()) << same.error().Message();
  EXPECT_TRUE(*same) << "every field but the changes, unknown ones too, carries over";
  EXPECT_EQ(md.Data().Changes.Ops.size(), 1u) << "the receiver keeps its changes";
}

TEST(RootMetadataTest, SuccessorForAReader) {
  const RootMetadata md = Revision3(kV3);
  Services s;
  auto next = md.MakeSuccessor(base::Context::Background(), kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv,
                               s.vevuv, MDIDOf(3), false);
  ASSERT_TRUE(next.ok()) << next.error().Message();
  // A reader may not alter the writer part, so the successor is a rekey that carries it over: the
  // 2 serialized bytes, the one op and RefBytes 10 stay. The revision still moves from 3 to 4.
  EXPECT_TRUE(next->IsRekeySet());
  EXPECT_TRUE(next->IsWriterMetadataCopiedSet());
  EXPECT_EQ(next->GetSerializedPrivateMetadata().size(), 2u);
  EXPECT_EQ(next->Data().Changes.Ops.size(), 1u);
  EXPECT_EQ(next->RefBytes(), 10u);
  EXPECT_EQ(next->Revision(), tarnmd::Revision(4));
  EXPECT_EQ(next->PrevRoot(), MDIDOf(3));
}

TEST(RootMetadataTest, SuccessorRefusals) {
  Services s;
  const base::Context ctx = base::Context::Background();
  RootMetadata md = Revision3(kV3);
  EXPECT_EQ(md.MakeSuccessor(ctx, kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv, s.vevuv, {}, true)
                .error()
                .Message(),
            "Empty MdID in MakeSuccessor");
  md.SetRevision(tarnmd::Revision(0));
  EXPECT_EQ(md.MakeSuccessor(ctx, kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv, s.vevuv, MDIDOf(1), true)
                .error()
                .Message(),
            "MD with invalid revision");
  // The revision is still 0 from the case above, so getting the final error here shows that the
  // final bit is checked before the revision.
  md.SetFinalBit();
  EXPECT_TRUE(base::isType<MetadataIsFinalError>(
      md.MakeSuccessor(ctx, kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv, s.vevuv, MDIDOf(1), true).error()));
  // A new record is needed because md is now final. The service's error text has to reach the
  // caller unchanged.
  RootMetadata fine = Revision3(kV3);
  s.vevuv.calls.FailWith("GetCurrentMerkleRoot", base::NewError("no root"));
  EXPECT_EQ(fine.MakeSuccessor(ctx, kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv, s.vevuv, MDIDOf(1), true)
                .error()
                .Message(),
            "no root");
}

TEST(RootMetadataTest, SuccessorConvertsVersion2ForAWriter) {
  RootMetadata md = Revision3(kV2);
  Services s;
  const base::Context ctx = base::Context::Background();
  // Asking for version 2 leaves the format alone. The calls in this test share one md that stays
  // at revision 3, so the converted successor is revision 4 as well, not 5.
  auto stays = md.MakeSuccessor(ctx, kV2, *TestCodec(), TestCrypto(), s.keys, s.vevuv, s.vevuv, MDIDOf(3), true);
  ASSERT_TRUE(stays.ok());
  EXPECT_EQ(stays->Version(), MetadataVer::PreExtra);
  auto converted = md.MakeSuccessor(ctx, kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv, s.vevuv, MDIDOf(3), true);
  ASSERT_TRUE(converted.ok()) << converted.error().Message();
  EXPECT_EQ(converted->Version(), kV3);
  EXPECT_NE(converted->Extra(), nullptr);
  EXPECT_EQ(converted->Revision(), tarnmd::Revision(4));
  auto reader = md.MakeSuccessor(ctx, kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv, s.vevuv, MDIDOf(3), false);
  ASSERT_TRUE(reader.ok());
  EXPECT_NE(reader->Version(), kV3) << "only a readable writer converts";
}

TEST(RootMetadataTest, TeamSuccessorsTakeTheTeamsGeneration) {
  const oxbeam1::TeamID team = oxbeam1::MakeTestTeamID(7);
  TlfHandle h(tlf::Type::SingleTeam, {{team.AsUserOrTeam(), Name("t")}}, {}, {}, {}, std::nullopt, std::nullopt, "t");
  RootMetadata md = makeRootMetadata(testing::TeamRecord(team), nullptr, std::make_shared<TlfHandle>(h));
  static_cast<BlockPointer&>(md.Data().Dir) = PointerTo(9);  // readable
  Services s;
  TeamTLFCryptKeys keys;
  // The record does not count up its own generation for a team folder; the successor takes the
  // latest one that the service reports, here 6.
  keys.latest = 6;
  s.vevuv.calls.Reply("GetTeamTLFCryptKeys", keys);
  auto next = md.MakeSuccessor(base::Context::Background(), kV3, *TestCodec(), TestCrypto(), s.keys, s.vevuv,
                               s.vevuv, MDIDOf(1), true);
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->LatestKeyGeneration(), 6);
  EXPECT_EQ(s.vevuv.calls.Count("GetTeamTLFCryptKeys"), 1u);
  // Being first in the log shows that the team keys are requested before any other logged service
  // call.
  EXPECT_EQ(s.vevuv.calls.Calls().front(), "GetTeamTLFCryptKeys(" + team.String() + " 0)");
}

TEST(RootMetadataTest, Counters) {
  RootMetadata md = Revision3(kV3);
  // Drops the 10 bytes recorded by Revision3, so the ref and unref counts below start from 0.
  md.ClearBlockChanges();
  md.SetDiskUsage(100);
  md.AddOp(Op("b"));
  md.AddUnrefBlock(InfoOf(2, 0));
  EXPECT_EQ(md.UnrefBytes(), 0u);
  EXPECT_EQ(md.DiskUsage(), 100u);
  EXPECT_TRUE(md.Data().Changes.Ops.back()->Unrefs().empty()) << "a block of size 0 is not recorded";
  // An update counts as one block leaving and one arriving: DiskUsage becomes 100 - 10 + 25 = 115,
  // UnrefBytes 10 and RefBytes 25. The unref of 5 then gives 110 and 15, and the ref of 1 gives
  // 111.
  md.AddUpdate(InfoOf(3, 10), InfoOf(4, 25));
  EXPECT_EQ(md.DiskUsage(), 115u);
  EXPECT_EQ(md.RefBytes(), 25u);
  EXPECT_EQ(md.UnrefBytes(), 10u);
  md.AddUnrefBlock(InfoOf(5, 5));
  EXPECT_EQ(md.DiskUsage(), 110u);
  EXPECT_EQ(md.UnrefBytes(), 15u);
  md.AddRefBlock(InfoOf(6, 1));
  EXPECT_EQ(md.DiskUsage(), 111u);
  // Two blocks arrived but the op has one ref: the update's new block is not listed among the
  // refs.
  EXPECT_EQ(md.Data().Changes.Ops.back()->Refs().size(), 1u);

  // The result is ignored. The call is made so that ClearBlockChanges has to undo its effect on
  // recording, which the AddOp below depends on.
  md.Data().Changes.SizeEstimate();
  md.SetMDRefBytes(4);
  md.ClearBlockChanges();
  EXPECT_EQ(md.RefBytes() + md.UnrefBytes() + md.MDRefBytes(), 0u);
  md.AddOp(Op("after"));  // recording works again once the changes were cleared
  EXPECT_EQ(md.Data().Changes.Ops.size(), 1u);
}

TEST(RootMetadataTest, ReadableAndInitialized) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), {});
  RootMetadata md = makeRootMetadata(rec.md, rec.extra, std::make_shared<TlfHandle>(PrivateHandle()));
  // The record has a key generation but no directory pointer, so it is initialized without being
  // readable; the two states are independent.
  EXPECT_FALSE(md.IsReadable());
  EXPECT_TRUE(md.IsInitialized());
  auto pub = testing::PublicRecord(kV3, {kAlice.uid});
  TlfHandle ph(tlf::Type::Public, {{kAlice.uid.AsUserOrTeam(), Name("alice")}}, {}, {}, {}, std::nullopt,
               std::nullopt, "alice");
  RootMetadata pmd = makeRootMetadata(pub, nullptr, std::make_shared<TlfHandle>(ph));
  EXPECT_TRUE(pmd.IsReadable());
  EXPECT_TRUE(pmd.IsInitialized());
  // Writes through pub, whose record pmd shares. A public folder's generation follows from its
  // type, so the stored 1 must not matter.
  static_cast<BareRootMetadataV3&>(*pub).WriterMetadata.LatestKeyGen = 1;
  EXPECT_TRUE(pmd.IsInitialized()) << "a public folder is always at -1";
  auto fresh = makeInitialRootMetadata(kV3, TestTlfID(tlf::Type::Private), PrivateHandle());
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  EXPECT_FALSE(fresh->IsInitialized());
  EXPECT_EQ(fresh->Revision(), tarnmd::Revision(1));
  EXPECT_EQ(makeInitialRootMetadata(kV3, TestTlfID(tlf::Type::Public), PrivateHandle()).error().Message(),
            "TlfID and TlfHandle disagree on TLF type");
}

TEST(RootMetadataTest, KeysThroughTheWorkingRecord) {
  auto fresh = makeInitialRootMetadata(kV3, TestTlfID(tlf::Type::Private), PrivateHandle());
  ASSERT_TRUE(fresh.ok());
  RootMetadata md = std::move(fresh).value();
  auto folder = *TestCrypto().MakeRandomTLFKeys();
  auto eph = *TestCrypto().MakeRandomTLFEphemeralKeys();
  // Without writer keys the call has to fail before it changes anything. Neither the extra
  // metadata nor the private key may be set, so md can be used again for the valid call below.
  auto failed = md.AddKeyGeneration(*TestCodec(), TestCrypto(), {}, {}, eph.Public, eph.Private, folder.Public,
                                    folder.Private, {}, folder.CryptKey);
  EXPECT_EQ(failed.error().Message(), "updatedWriterKeys unexpectedly empty");
  EXPECT_EQ(md.Extra(), nullptr);
  EXPECT_EQ(md.Data().TLFPrivateKey, tarncrypto::TLFPrivateKey());
  auto halves = md.AddKeyGeneration(*TestCodec(), TestCrypto(), KeysOf({kAlice}), KeysOf({kBob}), eph.Public,
                                    eph.Private, folder.Public, folder.Private, {}, folder.CryptKey);
  ASSERT_TRUE(halves.ok()) << halves.error().Message();
  EXPECT_NE(md.Extra(), nullptr);
  EXPECT_EQ(md.Data().TLFPrivateKey, folder.Private);
  EXPECT_TRUE(*md.HasKeyForUser(kBob.uid));
  EXPECT_FALSE(*md.HasKeyForUser(oxbeam1::MakeTestUID(9)));
  // Generation 1 is the one added above. ok() says that the lookup ran and found says that it had
  // a result, so both are needed before the parameters can be used.
  auto params = md.GetTLFCryptKeyParams(1, kAlice.uid, kAlice.pub());
  ASSERT_TRUE(params.ok() && params->found);

  auto copy = md.deepCopy(*TestCodec());
  ASSERT_TRUE(copy.ok()) << copy.error().Message();
  // The copy needs extra metadata of its own, or adding keys to one record would also change the
  // other.
  EXPECT_NE(copy->Extra(), md.Extra());
  EXPECT_TRUE(copy->GetTlfHandle().Equals(*TestCodec(), md.GetTlfHandle()).value());
}

TEST(RootMetadataTest, UpdateFromTlfHandle) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), KeysOf({kBob}));
  RootMetadata md = makeRootMetadata(rec.md, rec.extra, std::make_shared<TlfHandle>(PrivateHandle()));
  const oxbeam1::SocialAssertion carol{"carol", "twitter"};
  TlfHandle withCarol(tlf::Type::Private, PrivateHandle().resolvedWriters(), PrivateHandle().resolvedReaders(), {},
                      {carol}, std::nullopt, std::nullopt, "alice#bob,carol@twitter");
  // Carol joins as an unresolved reader, so the resolved users still match the key bundles and the
  // update is accepted. It has to reach both the handle and the bare record.
  ASSERT_FALSE(md.updateFromTlfHandle(*TestCodec(), withCarol));
  EXPECT_EQ(md.GetTlfHandle().GetCanonicalName(), "alice#bob,carol@twitter");
  EXPECT_EQ(md.GetBareRootMetadata().GetUnresolvedParticipants().size(), 1u);

  // A handle naming another writer does not match the bundles: nothing changes.
  TlfHandle wrong(tlf::Type::Private, {{kBob.uid.AsUserOrTeam(), Name("bob")}}, {}, {carol}, {}, std::nullopt,
                  std::nullopt, "bob,carol@twitter");
  // The bundles hold writer keys for alice, while this handle names bob as the writer. The refusal
  // must leave the handle and the record's unresolved list as the previous update left them.
  base::Error err = md.updateFromTlfHandle(*TestCodec(), wrong);
  EXPECT_EQ(err.Message().rfind("bareHandle=", 0), 0u) << err.Message();
  EXPECT_EQ(md.GetTlfHandle().GetCanonicalName(), "alice#bob,carol@twitter");
  auto unresolved = md.GetBareRootMetadata().GetUnresolvedParticipants();
  ASSERT_EQ(unresolved.size(), 1u);
  EXPECT_EQ(unresolved[0], carol) << "the record is as it was";

  TlfHandle pub(tlf::Type::Public, {{kAlice.uid.AsUserOrTeam(), Name("alice")}}, {}, {}, {}, std::nullopt,
                std::nullopt, "alice");
  EXPECT_EQ(md.updateFromTlfHandle(*TestCodec(), pub).Message(),
            "Trying to update type=private rmd with type=public handle");
}

// Runs the getter it is given for the pointers in wanted, then returns infos, so the block lookup
// passed in by loadCachedBlockChanges is really exercised. The first getter error ends the walk
// and is returned to the caller.
class FakeFileReader : public fileBlockInfoReader {
 public:
  base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfos(const base::Context& ctx, const path& p,
                                                                 const KeyMetadata& kmd,
                                                                 const fileBlockGetter& getter) override {
    paths.push_back(p);
    for (const BlockPointer& ptr : wanted) {
      TARN_RETURN_IF_ERROR(getter(ctx, kmd, ptr, p, blockRead).error());
    }
    return infos;
  }
  std::vector<BlockPointer> wanted;
  std::vector<BlockInfo> infos;
  std::vector<path> paths;
};

class FakePutState : public blockPutStateFileBlocks {
 public:
  std::vector<std::pair<BlockPointer, std::shared_ptr<const Block>>> fileBlocks() const override { return blocks; }
  std::vector<std::pair<BlockPointer, std::shared_ptr<const Block>>> blocks;
};

TEST(RootMetadataTest, LoadCachedBlockChanges) {
  RootMetadata embedded = Revision3(kV3);
  FakeFileReader reader;
  // With the ops inside Changes there is nothing to load, so a null put state is accepted. The
  // same null aborts in BrokenInvariants, where the changes are unembedded.
  embedded.loadCachedBlockChanges(base::Context::Background(), nullptr, reader);
  EXPECT_TRUE(reader.paths.empty()) << "embedded changes need nothing";

  RootMetadata md = Revision3(kV3);
  const BlockInfo top = InfoOf(20, 100);
  // Builds the unembedded state: the ops go to cachedChanges, and Changes keeps just the Info of
  // its top block. The copy has to come first, since the next line clears the source.
  md.Data().cachedChanges = md.Data().Changes;
  md.Data().Changes = BlockChanges{};
  md.Data().Changes.Info = top;
  FakePutState bps;
  bps.blocks = {{PointerTo(20), std::make_shared<FileBlock>()}, {PointerTo(21), std::make_shared<FileBlock>()}};
  // Pointer 20 is the top block and 21 an indirect one. Both must be found in the put state, but
  // infos lists just 21, since the top block is already known from Changes.Info.
  reader.wanted = {PointerTo(20), PointerTo(21)};
  reader.infos = {InfoOf(21, 50)};
  md.loadCachedBlockChanges(base::Context::Background(), &bps, reader);
  ASSERT_EQ(md.Data().Changes.Ops.size(), 1u);
  EXPECT_EQ(md.Data().ChangesBlockInfo(), top);
  std::vector<BlockPointer> refs = md.Data().Changes.Ops.front()->Refs();
  // The blocks that hold the changes count as refs too: block 1 from Revision3, then the top block
  // 20, then 21, which makes 3.
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[1], static_cast<const BlockPointer&>(top));
  EXPECT_EQ(refs[2], PointerTo(21));
  ASSERT_EQ(reader.paths.size(), 1u);
  EXPECT_EQ(reader.paths[0].nodes.front().Name, "<MD with revision 3>");
  EXPECT_EQ(reader.paths[0].Tlf, md.TlfID());
}

TEST(RootMetadataDeathTest, BrokenInvariants) {
  KeyedRecord rec = PrivateRecord(kV3, KeysOf({kAlice}), {});
  RootMetadata noHandle(rec.md, rec.extra);
  // The message names the revision, never the folder's users.
  EXPECT_DEATH(noHandle.GetTlfHandle(),
               "RootMetadata \\{TlfID:" + TestTlfID(tlf::Type::Private).String() + " Revision:1 BID:0+\\} with no handle");
  EXPECT_DEATH(RootMetadata(nullptr, nullptr), "nil MutableBareRootMetadata");
  // The constructor accepts a record without a handle, as noHandle shows, but makeRootMetadata
  // insists on one.
  EXPECT_DEATH(makeRootMetadata(rec.md, nullptr, nullptr), "nil handle");
  RootMetadata md = Revision3(kV3);
  EXPECT_DEATH((void)md.MakeBareTlfHandle(), "MakeBareTlfHandle called when md.tlfHandle exists");

  RootMetadata unembedded = Revision3(kV3);
  unembedded.Data().cachedChanges = unembedded.Data().Changes;
  unembedded.Data().Changes = BlockChanges{};
  unembedded.Data().Changes.Info = InfoOf(20, 100);
  FakeFileReader reader;
  EXPECT_DEATH(unembedded.loadCachedBlockChanges(base::Context::Background(), nullptr, reader),
               "Must provide blocks when changes are unembedded");
  FakePutState bps;
  // Pointer 30 is not in the empty put state, so the getter fails, the reader passes the error on
  // and the load aborts. The changes are still unembedded here, because the death above took place
  // in a child process.
  reader.wanted = {PointerTo(30)};
  EXPECT_DEATH(unembedded.loadCachedBlockChanges(base::Context::Background(), &bps, reader),
               "Couldn't find all unembedded change blocks for .*No unembedded block change pointer");
}

}  // namespace
}  // namespace libtarn
