/*
 * Tests sealing, opening and reembedding against fakes of the key manager, block cache, block
 * fetches and change reader. The fixture answers both key lookups with one random key, so data
 * sealed by a test can be opened again in it. A test scripts a fake with Reply or FailWith, runs
 * the code and then checks the result or the recorded calls. The handles and records are built so
 * that bob has keys, carol is a reader without any, and dave is no participant, which leads to
 * three different read errors.
 */
#include "libtarn/md/private_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/errors/errors.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;

using testing::kAlice;
using testing::kBob;
using testing::kCarol;
// Dave is in neither handle built below, so he stands for a user with no access.
const TestDevice kDave = testing::Device(4, "dave-desk");

libob::NormalizedUsername Username(const char* n) { return libob::NewNormalizedUsername(n); }

// alice writes; bob and carol read, and only bob has a device with keys.
TlfHandle AliceBobHandle() {
  return TlfHandle(tlf::Type::Private, {{kAlice.uid.AsUserOrTeam(), Username("alice")}},
                   {{kBob.uid.AsUserOrTeam(), Username("bob")}, {kCarol.uid.AsUserOrTeam(), Username("carol")}}, {}, {},
                   std::nullopt, std::nullopt, "alice#bob,carol");
}

// The record has keys for alice and bob, while the handle also lists carol. That gap makes
// HasKeyForUser false for her and true for bob.
std::shared_ptr<RootMetadata> PrivateMD() {
  testing::KeyedRecord rec = testing::PrivateRecord(MetadataVer::SegregatedKeyBundles, testing::KeysOf({kAlice}),
                                                    testing::KeysOf({kBob}));
  return std::make_shared<RootMetadata>(
      makeRootMetadata(rec.md, rec.extra, std::make_shared<TlfHandle>(AliceBobHandle())));
}

// The version is a parameter because it decides whether encryption calls the signer: the tests see
// a call for InitialExtra and none for the default.
std::shared_ptr<RootMetadata> PublicMD(MetadataVer ver = MetadataVer::SegregatedKeyBundles) {
  TlfHandle h(tlf::Type::Public, {{kAlice.uid.AsUserOrTeam(), Username("alice")}}, {}, {}, {}, std::nullopt,
              std::nullopt, "alice");
  return std::make_shared<RootMetadata>(makeRootMetadata(
      testing::PublicRecord(ver, {kAlice.uid}), nullptr, std::make_shared<TlfHandle>(h)));
}

BlockInfo BlockInfoOf(uint8_t n, uint32_t size) {
  BlockInfo info;
  static_cast<BlockPointer&>(info) = testing::PointerTo(n);
  info.EncodedSize = size;
  return info;
}


// Serves a change file's bytes and its indirect blocks.
class FakeChangesReader : public blockChangesReader {
 public:
  base::Result<base::Bytes> getBytes(const base::Context&, const path& p, const KeyMetadata&,
                                     const fileBlockGetter&) override {
    // The last node's name is recorded, so that a test can check the path made up for the change
    // file and that it was read once.
    paths.push_back(p.tailName());
    return bytes;
  }
  base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfos(const base::Context&, const path&,
                                                                 const KeyMetadata&, const fileBlockGetter&) override {
    return indirect;
  }

  base::Bytes bytes;
  std::vector<BlockInfo> indirect;
  std::vector<std::string> paths;
};

class PrivateDataTest : public ::testing::Test {
 protected:
  PrivateDataTest() {
    // Members are initialized before the constructor body runs, so `key` is ready when it is given
    // to both replies.
    keyman.calls.Reply("GetTLFCryptKeyForEncryption", key);
    keyman.calls.Reply("GetTLFCryptKeyForMDDecryption", key);
  }

  privateDataReaders Readers(InitMode mode = InitMode::Default) {
    return privateDataReaders{*TestCodec(), TestCrypto(), bcache, bops, keyman, mode, &changes, *log};
  }
  // The same revision serves as the one to decrypt and as the source of keys.
  base::Result<PrivateMetadata> Decrypt(const std::shared_ptr<RootMetadata>& md, const TestDevice& reader,
                                        InitMode mode = InitMode::Default) {
    return decryptMDPrivateData(ctx, Readers(mode), reader.uid, md->GetSerializedPrivateMetadata(), *md, md);
  }

  base::Context ctx = base::Context::Background();
  tarncrypto::TLFCryptKey key = TestCrypto().MakeRandomTLFKeys()->CryptKey;
  testing::FakeKeyManager keyman;
  testing::FakeBlockCache bcache;
  testing::FakeBlockOps bops;
  FakeChangesReader changes;
  testing::FixedKeySigner signer{"alice-signing"};
  std::shared_ptr<logger::Logger> log = std::make_shared<logger::TestLogger>(std::make_shared<logger::testing::RecordingSink>(logger::testing::RecordingSink::OnFatal::kFailTest));
};

TEST_F(PrivateDataTest, EncryptionByFolderType) {
  // A private folder's data is sealed with the current key and comes back.
  std::shared_ptr<RootMetadata> priv = PrivateMD();
  priv->SetLastGCRevision(tarnmd::Revision(7));
  ASSERT_FALSE(encryptMDPrivateData(ctx, *TestCodec(), TestCrypto(), signer, keyman, kAlice.uid, *priv));
  EXPECT_EQ(priv->LastModifyingWriter(), kAlice.uid);
  EXPECT_EQ(priv->LastModifyingUser(), kAlice.uid);
  // The stored bytes must not be the plain encoding, or the data was never sealed.
  EXPECT_NE(base::Bytes(priv->GetSerializedPrivateMetadata().begin(), priv->GetSerializedPrivateMetadata().end()),
            *TestCodec()->Encode(priv->Data()));
  auto opened = Decrypt(priv, kBob);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(tarnmd::Number(opened->LastGCRevision), 7);

  // A public folder's data is stored as it is, with no key.
  std::shared_ptr<RootMetadata> pub = PublicMD();
  pub->SetLastGCRevision(tarnmd::Revision(8));
  // Drops the calls of the private case, so that the empty list below speaks for the public one
  // alone.
  keyman.calls.Clear();
  ASSERT_FALSE(encryptMDPrivateData(ctx, *TestCodec(), TestCrypto(), signer, keyman, kAlice.uid, *pub));
  EXPECT_EQ(base::Bytes(pub->GetSerializedPrivateMetadata().begin(), pub->GetSerializedPrivateMetadata().end()),
            *TestCodec()->Encode(pub->Data()));
  EXPECT_TRUE(keyman.calls.Calls().empty());

  // A copied writer part of a private folder only gets the last user.
  std::shared_ptr<RootMetadata> copied = PrivateMD();
  copied->SetLastModifyingWriter(kAlice.uid);
  // Two arbitrary bytes: they come back unchanged only if nothing is encoded or sealed anew.
  copied->SetSerializedPrivateMetadata(base::Bytes{9, 9});
  copied->SetWriterMetadataCopiedBit();
  ASSERT_FALSE(encryptMDPrivateData(ctx, *TestCodec(), TestCrypto(), signer, keyman, kBob.uid, *copied));
  EXPECT_EQ(copied->LastModifyingWriter(), kAlice.uid);
  EXPECT_EQ(copied->LastModifyingUser(), kBob.uid);
  EXPECT_EQ(base::Bytes(copied->GetSerializedPrivateMetadata().begin(), copied->GetSerializedPrivateMetadata().end()),
            (base::Bytes{9, 9}));

  // A version-2 record signs its writer part here; errors of the key lookup
  // and the signer pass up.
  ASSERT_FALSE(encryptMDPrivateData(ctx, *TestCodec(), TestCrypto(), signer, keyman, kAlice.uid,
                                    *PublicMD(MetadataVer::InitialExtra)));
  // The private and public cases above also reached the signing step, so a total of 1 shows that
  // records of the default version do not call the signer there.
  EXPECT_EQ(signer.calls, 1);
  keyman.calls.FailWith("GetTLFCryptKeyForEncryption", base::NewError("no key"));
  // Needs a private folder, because a public one asks for no key.
  EXPECT_EQ(encryptMDPrivateData(ctx, *TestCodec(), TestCrypto(), signer, keyman, kAlice.uid, *PrivateMD()).Message(),
            "no key");
  signer.fail = base::NewError("no signer");
  // Uses InitialExtra again, since a record of the default version would not reach the failing
  // signer.
  EXPECT_EQ(encryptMDPrivateData(ctx, *TestCodec(), TestCrypto(), signer, keyman, kAlice.uid,
                                 *PublicMD(MetadataVer::InitialExtra))
                .Message(),
            "no signer");
}

TEST_F(PrivateDataTest, ADeviceWithoutTheKeyReadsEmptyDataThenGetsTheRekeyError) {
  std::shared_ptr<RootMetadata> md = PrivateMD();
  ASSERT_FALSE(encryptMDPrivateData(ctx, *TestCodec(), TestCrypto(), signer, keyman, kAlice.uid, *md));
  // The type matters: decryption forgives NeedSelfRekeyError and NeedOtherRekeyError for a reader,
  // and no other error.
  const base::Error noKey = base::Error(NeedOtherRekeyError(md->GetTlfHandle().GetCanonicalName(),
                                                            base::NewError("no key for this device")));
  keyman.calls.FailWith("GetTLFCryptKeyForMDDecryption", noKey);
  const std::string path = "/oxbeam/private/alice#bob,carol";

  struct Case {
    TestDevice reader;
    const char* name;
    std::string want;
  };
  // Bob has keys on some device, so he can help himself; carol has none and needs another member.
  const std::vector<Case> cases = {
      {kBob, "bob",
       "This device does not yet have read access to directory " + path +
           ", log into Oxbeam from one of your other devices to grant access: "},
      {kCarol, "carol",
       "This device does not yet have read access to directory " + path +
           ", ask one of the other directory participants to log into Oxbeam to grant you access automatically: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pmd = Decrypt(md, c.reader);
    ASSERT_TRUE(pmd.ok()) << pmd.error().Message();
    EXPECT_FALSE(pmd->Dir.IsInitialized());

    auto read = std::make_shared<RootMetadata>(*md);
    // Puts the empty data into a copy and leaves `md` as it is for the next case.
    read->Data() = *pmd;
    testing::FakeVEVUV vevuv;
    SessionInfo session;
    session.Name = Username(c.name);
    session.UID = c.reader.uid;
    vevuv.calls.Reply("GetCurrentSession", session);
    base::Error err = isReadableOrError(ctx, vevuv, ReadOnlyRootMetadata(read));
    // The error passed in is appended to the rekey text, so the expected message is the prefix
    // from the case plus this string.
    const std::string inner =
        base::Format("%s is not readable by %s (uid:%s)", md->TlfID().String(), c.name, c.reader.uid.String());
    EXPECT_EQ(err.Message(), c.want + inner);
    EXPECT_EQ(base::isType<NeedSelfRekeyError>(err), c.reader.uid == kBob.uid);
    EXPECT_EQ(base::isType<NeedOtherRekeyError>(err), c.reader.uid == kCarol.uid);
  }

  // Someone who is not a participant gets the lookup's error at once, and
  // the access error from the readability test.
  auto outsider = Decrypt(md, kDave);
  // The lookup fails with the same rekey error as before, but dave is not a reader, so it is
  // returned instead of empty data.
  ASSERT_FALSE(outsider.ok());
  EXPECT_EQ(outsider.error().Message(), noKey.Message());
  testing::FakeVEVUV vevuv;
  SessionInfo dave;
  dave.Name = Username("dave");
  dave.UID = kDave.uid;
  vevuv.calls.Reply("GetCurrentSession", dave);
  // `md` never had its Dir set, so it counts as unreadable without being decrypted first.
  base::Error err = isReadableOrError(ctx, vevuv, ReadOnlyRootMetadata(md));
  EXPECT_TRUE(base::isType<ReadAccessError>(err)) << err.Message();
  EXPECT_EQ(err.Message(), "dave does not have read access to directory " + path);
}

TEST_F(PrivateDataTest, MovedOutChangesAreReembeddedWithTheirBlocks) {
  BlockChanges stored;
  auto op = std::make_shared<testing::testOp>();
  op->Name = "moved";
  stored.AddOp(op);
  // `stored` has no Info of its own, which is why the pointer is expected to be zero after
  // reembedding.
  changes.bytes = *TestCodec()->Encode(stored);
  changes.indirect = {BlockInfoOf(6, 60), BlockInfoOf(7, 70)};
  const BlockInfo top = BlockInfoOf(5, 100);

  // The default mode goes first, so `changes.paths` is still empty and must end up with one entry.
  for (InitMode mode : {InitMode::Default, InitMode::Minimal}) {
    SCOPED_TRACE(String(mode));
    std::shared_ptr<RootMetadata> md = PublicMD();
    // Info without operations is the form a revision has after its changes were moved out.
    md->Data().Changes.Info = top;
    // Encoded directly: a public folder's data needs no key, and nothing here depends on a
    // signature.
    md->SetSerializedPrivateMetadata(*TestCodec()->Encode(md->Data()));
    auto pmd = Decrypt(md, kAlice, mode);
    ASSERT_TRUE(pmd.ok()) << pmd.error().Message();
    if (mode == InitMode::Minimal) {
      // Left as stored: the pointer is still in Changes and has not been followed.
      EXPECT_EQ(pmd->Changes.Info, top);
      EXPECT_TRUE(pmd->Changes.Ops.empty());
      continue;
    }
    EXPECT_TRUE(pmd->Changes.Info.IsZero());
    ASSERT_EQ(pmd->Changes.Ops.size(), 1u);
    EXPECT_EQ(pmd->Changes.Ops[0]->Refs(),
              (std::vector<BlockPointer>{top, changes.indirect[0], changes.indirect[1]}));
    EXPECT_EQ(pmd->cachedChanges.Info, top);
    EXPECT_EQ(changes.paths, std::vector<std::string>{base::Format("<MD with block change pointer %s>",
                                                                    static_cast<const BlockPointer&>(top))});
  }

  // Changes that hold no operation are refused.
  changes.bytes = *TestCodec()->Encode(BlockChanges());
  std::shared_ptr<RootMetadata> md = PublicMD();
  md->Data().Changes.Info = top;
  md->SetSerializedPrivateMetadata(*TestCodec()->Encode(md->Data()));
  EXPECT_FALSE(Decrypt(md, kAlice).ok());
}

TEST_F(PrivateDataTest, ChangeBlocksComeFromTheCacheOrAreFetched) {
  const BlockPointer ptr = testing::PointerTo(3);
  std::shared_ptr<const KeyMetadata> kmd = PublicMD();

  // A hit of the wrong kind: the cached directory block must not be taken for a miss and fetched
  // again.
  bcache.calls.Reply("Get", std::shared_ptr<const Block>(std::make_shared<DirBlock>()));
  auto notFile = getFileBlockForMD(ctx, bcache, bops, ptr, kmd);
  ASSERT_FALSE(notFile.ok());
  EXPECT_TRUE(base::isType<NotFileBlockError>(notFile.error()));
  EXPECT_EQ(notFile.error().Message(), base::Format("The block at %s is not a file block (branch=, path=)", ptr));

  bcache.calls.FailWith("Get", base::NewError("miss"));
  auto fetched = getFileBlockForMD(ctx, bcache, bops, ptr, kmd);
  ASSERT_TRUE(fetched.ok()) << fetched.error().Message();
  // Exactly one fetch is recorded, so the directory block above led to none.
  EXPECT_EQ(bops.calls.Calls(), std::vector<std::string>{"Get(" + ptr.String() + ")"});

  bops.calls.FailWith("Get", base::NewError("fetch failed"));
  auto failed = getFileBlockForMD(ctx, bcache, bops, ptr, kmd);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "fetch failed");
}

}  // namespace
}  // namespace libtarn
