/*
 * Checks how a folder engine gets its first head: by creating revision 1 for a new folder, by
 * taking a revision handed over from the server, or by fetching one when the root node is asked
 * for. InitEnv fills the engine's registry with fakes, Make starts the engine, and a scripted
 * reply or failure has to be in place before the call it should affect. The tests then judge the
 * outcome from the revision caught by EchoMDOps, the call counts, the log lines and the head read
 * through the test peer. Table tests build one InitEnv per case, so no count carries over.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/event.h"
#include "base/format.h"
#include "base/testing/background.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/ops/create_op.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::RevSpec;

using base::testing::kCtx;
// Differs from the 40 encoded bytes that the scripted Ready reports, so a mix-up of plain and
// encoded size would show.
constexpr int kRootPlainSize = 9;

// Puts hand the revision back as the server would, counting puts; a put can
// be held until `release` fires.
class EchoMDOps : public testing::FakeMDOps {
 public:
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& key) override {
    // Runs before the hold: a scripted failure leaves here with `put` still null, and a held put
    // is already counted when `entered` fires.
    TARN_RETURN_IF_ERROR(calls.Record("Put", key.String()));
    if (hold) {
      entered.Set();
      TARN_RETURN_IF_ERROR(release.Wait(ctx));
    }
    // Shares the engine's own object, so a test inspects exactly what was handed to Put.
    put = md;
    // The fixed id 7 lets a test recognize the head as the revision this call returned.
    return std::make_shared<const ImmutableRootMetadata>(md, key, testing::MDIDOf(7), base::Time::FromUnix(1),
                                                         true);
  }
  std::shared_ptr<RootMetadata> put;
  bool hold = false;
  base::Event entered;
  base::Event release;
};

// A rekey that adds the first key generation for alice's devices.
class RekeyingKeyManager : public testing::FakeKeyManager {
 public:
  base::Result<RekeyOutcome> Rekey(const base::Context& ctx, RootMetadata& md, bool promptPaper) override {
    // The base fake answers first, so its scripted outcomes and failures apply. Its outcome is
    // passed on only when addGeneration is off; otherwise a successful one replaces it at the end.
    TARN_ASSIGN_OR_RETURN(RekeyOutcome outcome, testing::FakeKeyManager::Rekey(ctx, md, promptPaper));
    if (!addGeneration) return outcome;
    auto eph = testing::TestCrypto().MakeRandomTLFEphemeralKeys().value();
    auto keys = testing::TestCrypto().MakeRandomTLFKeys().value();
    TARN_RETURN_IF_ERROR(md.AddKeyGeneration(*testing::TestCodec(), testing::TestCrypto(),
                                             testing::KeysOf({testing::Alice()}), {}, eph.Public, eph.Private,
                                             keys.Public, keys.Private, tarncrypto::TLFCryptKey(), keys.CryptKey)
                             .error());
    TARN_RETURN_IF_ERROR(md.finalizeRekey(testing::TestCrypto()));
    // Hands back the same crypt key that went into the new generation, so metadata and outcome
    // agree.
    return RekeyOutcome{true, keys.CryptKey};
  }
  bool addGeneration = true;
};

// The handle of a team folder with team 4 as its one resolved writer. The table test must register
// the name "acme" for the same team ID.
TlfHandle TeamHandle() {
  return TlfHandle(tlf::Type::SingleTeam,
                   {{oxbeam1::MakeTestTeamID(4).AsUserOrTeam(), libob::NewNormalizedUsername("acme")}}, {}, {}, {},
                   std::nullopt, std::nullopt, "acme");
}

// The engine's registry with fakes for every component a first revision needs.
class InitEnv {
 public:
  // The members' initializers have run by now, so the fakes exist. No engine is made here: a test
  // can still change `env` before it calls Make.
  InitEnv() {
    env.config->SetMDOps(mdops);
    env.config->SetKeyManager(keyman);
    env.config->SetKeyCache(keyCache);
    env.config->SetBlockServer(bserver);
    env.config->SetBlockOps(bops);
    env.config->SetBlockCache(bcache);
    env.config->SetBlockSplitter(BlockSplitterSimple::New(64 * 1024, 8 * 1024, *env.config->Codec()).value());
    // The answer to Ready: 9 plain bytes and a 40-byte buffer. The sizes the table test expects of
    // the root entry and of the revision's byte counts come from here.
    ReadiedBlock readied;
    readied.id = testing::NodePtr(1).ID;
    readied.plainSize = kRootPlainSize;
    readied.readyBlockData.buf = tarnblock::HashedBytes::Hash(base::Bytes(std::vector<uint8_t>(40, 1))).value();
    bops->calls.Reply("Ready", readied);
  }
  ~InitEnv() {
    // Null if the test never called Make.
    if (fbo) {
      EXPECT_FALSE(fbo->Shutdown(kCtx));
    }
  }
  void Make(tlf::Type type) { fbo = env.MakeEngine(type); }
  // Needs Make first, with the same type, since the folder ID is derived from it.
  base::Error InitNew(tlf::Type type, const TlfHandle& h) {
    return fbo->SetInitialHeadToNew(kCtx, testing::TestTlfID(type), std::make_shared<const TlfHandle>(h));
  }

  EngineEnv env;
  std::shared_ptr<EchoMDOps> mdops = std::make_shared<EchoMDOps>();
  std::shared_ptr<RekeyingKeyManager> keyman = std::make_shared<RekeyingKeyManager>();
  std::shared_ptr<testing::FakeKeyCache> keyCache = std::make_shared<testing::FakeKeyCache>();
  std::shared_ptr<testing::FakeBlockServer> bserver = std::make_shared<testing::FakeBlockServer>();
  std::shared_ptr<testing::FakeBlockOps> bops = std::make_shared<testing::FakeBlockOps>();
  std::shared_ptr<testing::FakeBlockCache> bcache = std::make_shared<testing::FakeBlockCache>();
  // Declared last and so destroyed first, before the environment and the fakes above.
  std::unique_ptr<folderBranchOps> fbo;
};

// Gives each TEST_F its own environment and lets the test body use the members directly.
class InitTest : public ::testing::Test, public InitEnv {};

TEST(InitTableTest, FirstRevisionOfEachFolderType) {
  struct Case {
    const char* name;
    tlf::Type type;
    KeyGen keyGen;
    bool keyCached;
  };
  // For the private folder RekeyingKeyManager adds generation 1 and its key is cached. The public
  // one has no key to cache and reports -1. The team's generation is the latest of the keys
  // scripted below, 3.
  const std::vector<Case> cases = {
      {"private", tlf::Type::Private, 1, true},
      {"public", tlf::Type::Public, -1, false},
      {"team", tlf::Type::SingleTeam, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitEnv t;
    auto& env = t.env;
    auto& mdops = t.mdops;
    t.Make(c.type);
    TlfHandle h = testing::HandleFor(RevSpec{.type = c.type});
    // A team folder gets its keys from the team, not from a rekey. Keys 2 and 3 with 3 as the
    // latest tell the expected generation apart from both the number of keys and the lowest one.
    if (c.type == tlf::Type::SingleTeam) {
      h = TeamHandle();
      env.vevuv->users["acme"] = oxbeam1::MakeTestTeamID(4).AsUserOrTeam();
      env.vevuv->calls.Reply("IsTeamWriter", true);
      TeamTLFCryptKeys keys;
      keys.keys[2] = testing::TestCrypto().MakeRandomTLFKeys()->CryptKey;
      keys.keys[3] = testing::TestCrypto().MakeRandomTLFKeys()->CryptKey;
      keys.latest = 3;
      env.vevuv->calls.Reply("GetTeamTLFCryptKeys", keys);
    }
    base::Error err = t.InitNew(c.type, h);
    ASSERT_FALSE(err) << err.Message();

    // Stops here if no revision was put, since the next line dereferences it.
    ASSERT_NE(mdops->put, nullptr);
    const RootMetadata& md = *mdops->put;
    EXPECT_EQ(md.Revision(), tarnmd::Revision(1));
    const DirEntry& root = md.Data().Dir;
    EXPECT_EQ(root.Type, EntryType::Dir);
    EXPECT_EQ(root.Size, static_cast<uint64_t>(kRootPlainSize));
    // Comparing with Now() after the write works because the test does not advance the clock in
    // between.
    EXPECT_EQ(root.Mtime, t.env.clock->Now().UnixNano());
    EXPECT_EQ(root.Ctime, root.Mtime);
    EXPECT_EQ(root.EncodedSize, 40u);
    ASSERT_EQ(md.Data().Changes.Ops.size(), 1u);
    const auto* co = dynamic_cast<const createOp*>(md.Data().Changes.Ops[0].get());
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->NewName, "");
    EXPECT_EQ(co->Type, EntryType::Dir);
    // The entry converts to its block pointer, so this demands that the create op references the
    // root block and nothing else.
    EXPECT_EQ(co->RefBlocks, (std::vector<BlockPointer>{root}));
    // Bytes are counted encoded: 40, not 9. A first revision replaces no block, so nothing is
    // unreferenced.
    EXPECT_EQ(md.RefBytes(), 40u);
    EXPECT_EQ(md.DiskUsage(), 40u);
    EXPECT_EQ(md.UnrefBytes(), 0u);
    EXPECT_EQ(md.LatestKeyGeneration(), c.keyGen);
    EXPECT_EQ(t.keyCache->calls.Count("PutTLFCryptKey"), c.keyCached ? 1u : 0u);
    EXPECT_EQ(t.bserver->calls.Count("Put"), 1u);
    EXPECT_EQ(t.bcache->calls.Count("Put"), 1u) << "the root block is cached as transient";

    lockState l = makeFboLockState();
    auto [head, trust] = fboTestPeer::getHead(*t.fbo, &l);
    ASSERT_NE(head, nullptr);
    // Id 7 is the one EchoMDOps gives, which shows that the head is the put's result and not the
    // metadata passed in.
    EXPECT_EQ(head->MdID(), testing::MDIDOf(7));
    EXPECT_EQ(trust, headTrustStatus::headTrusted);
  }
}

// The first revision fails after its root block was put: the block goes
// back, from the journal at once and from the servers through the block
// manager, unless the revision reached them after all.
TEST(InitTableTest, AFailedFirstRevisionGivesItsRootBlockBack) {
  InitEnv t;
  t.env.journal = std::make_shared<testing::FakeJournalServer>();
  t.Make(tlf::Type::Private);
  t.mdops->calls.FailWith("Put", base::NewError("server down"));
  base::Error err = t.InitNew(tlf::Type::Private, testing::HandleFor(RevSpec{}));
  EXPECT_EQ(err.Message(), "server down");
  // The block was put before the revision failed, which is what makes a cleanup necessary.
  EXPECT_EQ(t.bserver->calls.Count("Put"), 1u);
  const std::vector<BlockPointer> cleaned = t.env.fbm->CleanedUp();
  ASSERT_EQ(cleaned.size(), 1u);
  EXPECT_EQ(cleaned.front().ID, testing::NodePtr(1).ID) << "the root block";
  EXPECT_EQ(t.env.fbm->calls.Count("cleanUpBlockState(0)"), 1u) << "after a check of the server";
  const tlf::ID id = testing::TestTlfID(tlf::Type::Private);
  EXPECT_EQ(t.env.journal->calls.Count(base::Format("dropBlocksOfFailedRevision(%s 1 1)", id.String())), 1u);
  lockState l = makeFboLockState();
  // A failed put must leave the engine without a head.
  EXPECT_EQ(fboTestPeer::getHead(*t.fbo, &l).first, nullptr);
}

// Each script makes the engine give up at a different check, and every refusal has to come before
// the first block or revision is put, so that there is nothing to take back.
TEST(InitTableTest, RefusalsPutNothing) {
  struct Case {
    const char* name;
    std::function<void(InitEnv&)> script;
    // Checks the error's type. The case that accepts any type relies on `message`, and an empty
    // `message` skips the text comparison.
    std::function<bool(const base::Error&)> is;
    std::string message;
  };
  const tlf::ID id = testing::TestTlfID(tlf::Type::Private);
  const std::vector<Case> cases = {
      {"a reader only",
       [](InitEnv& t) {
         // In alice#bob the name after the # is a reader, so a session as bob may read the folder
         // but not create its first revision.
         t.env.vevuv->calls.Reply("GetCurrentSession", SessionInfo{libob::NewNormalizedUsername("bob"),
                                                                   testing::Bob().uid, {}, {}});
       },
       [](const base::Error& e) { return base::isType<WriteAccessError>(e); },
       "bob does not have write access to directory /oxbeam/private/alice#bob"},
      {"rekey not done",
       [](InitEnv& t) {
         // Without this the override would add a generation and replace the outcome scripted on
         // the next line.
         t.keyman->addGeneration = false;
         t.keyman->calls.Reply("Rekey", RekeyOutcome{false, std::nullopt});
       },
       [](const base::Error&) { return true; }, "Initial rekey unexpectedly not done for private TLF " + id.String()},
      {"rekey leaves no generation",
       [](InitEnv& t) {
         // The rekey claims success although the metadata got no key generation, so the engine
         // cannot go by the outcome alone.
         t.keyman->addGeneration = false;
         t.keyman->calls.Reply("Rekey", RekeyOutcome{true, std::nullopt});
       },
       [](const base::Error& e) { return base::isType<InvalidKeyGenerationError>(e); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitEnv t;
    t.Make(tlf::Type::Private);
    c.script(t);
    base::Error err = t.InitNew(tlf::Type::Private, testing::HandleFor({}));
    ASSERT_TRUE(err);
    EXPECT_TRUE(c.is(err)) << err.Message();
    if (!c.message.empty()) {
      EXPECT_EQ(err.Message(), c.message);
    }
    EXPECT_EQ(t.bserver->calls.Count("Put"), 0u);
    EXPECT_EQ(t.mdops->calls.Count("Put"), 0u);
  }
}

TEST_F(InitTest, ConcurrentFirstWritesPutOneRevision) {
  Make(tlf::Type::Private);
  // Keeps the first writer inside Put until `release` fires, so that the second starts while the
  // first is unfinished.
  mdops->hold = true;
  const TlfHandle h = testing::HandleFor({});
  base::Error first;
  std::thread a([&] {
    first = InitNew(tlf::Type::Private, h);
    // Also fires when InitNew returned without reaching Put; otherwise the test would sit out the
    // full minute.
    mdops->entered.Set();
  });
  (void)mdops->entered.Wait(kCtx.WithTimeout(base::kMinute).first);
  // Put records its call before it sets `entered`, so a count of 0 means that the write ended
  // early. The thread is joined before FAIL returns, because destroying a joinable std::thread
  // ends the process.
  if (mdops->calls.Count("Put") == 0) {
    a.join();
    FAIL() << "the first write put no revision: " << first.Message();
  }
  // The second waits on mdWriterLock and finds the first one's head.
  base::Error second;
  std::thread b([&] { second = InitNew(tlf::Type::Private, h); });
  // The second thread may reach the lock before or after this; either way it finds a head and puts
  // nothing.
  mdops->release.Set();
  a.join();
  b.join();
  // Both results are read only after the joins, so the threads' writes to them are complete.
  EXPECT_FALSE(first) << first.Message();
  EXPECT_FALSE(second) << second.Message();
  EXPECT_EQ(mdops->calls.Count("Put"), 1u);
  EXPECT_EQ(bserver->calls.Count("Put"), 1u);
  EXPECT_EQ(env.logs.Count("Head was already set, aborting"), 1u);
}

TEST_F(InitTest, InitialHeadFromServer) {
  Make(tlf::Type::Private);
  ImmutableRootMetadataPtr md = MakeRev({});
  ASSERT_FALSE(fbo->SetInitialHeadFromServer(kCtx, md));
  EXPECT_EQ(bops->prefetcher.calls.Count("PrefetchBlock"), 1u);
  lockState l = makeFboLockState();
  // Compares pointers: the head is the very object passed in.
  EXPECT_EQ(fbo->getTrustedHead(&l), md);
  // Offering the same head again succeeds without doing anything, as the log line shows.
  ASSERT_FALSE(fbo->SetInitialHeadFromServer(kCtx, md));
  EXPECT_EQ(env.logs.Count("no need to set initial head again"), 1u);

  // A revision of the public test folder does not belong to this private engine and is refused.
  ImmutableRootMetadataPtr other = MakeRev({.id = 2, .tlf = testing::TestTlfID(tlf::Type::Public)});
  base::Error err = fbo->SetInitialHeadFromServer(kCtx, other);
  EXPECT_TRUE(base::isType<WrongOpsError>(err)) << err.Message();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(err.Message().rfind("Ops for folder " + testing::TestTlfID(tlf::Type::Private).String(), 0), 0u)
      << err.Message();
}

TEST_F(InitTest, UnreadableHeadIsNotPrefetched) {
  Make(tlf::Type::Private);
  // A head without readable private data is still accepted; only the prefetch of its root block is
  // left out.
  ASSERT_FALSE(fbo->SetInitialHeadFromServer(kCtx, MakeRev({.readable = false, .keyed = false})));
  EXPECT_EQ(bops->prefetcher.calls.Count("PrefetchBlock"), 0u);
  EXPECT_EQ(env.logs.Count("Setting an unreadable head with revision=1"), 1u);
}

TEST_F(InitTest, UntrustedHeadBecomesTrusted) {
  Make(tlf::Type::Private);
  ImmutableRootMetadataPtr md = MakeRev({});
  // setHeadLocked expects the engine's locks to be held, which UnderHeadLocks takes care of.
  ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, md, headTrustStatus::headUntrusted);
  }));
  // An untrusted head does not count as already set, so the server's revision is still processed
  // and the trust is raised.
  ASSERT_FALSE(fbo->SetInitialHeadFromServer(kCtx, MakeRev({.id = 2})));
  lockState l = makeFboLockState();
  EXPECT_EQ(fboTestPeer::getHead(*fbo, &l).second, headTrustStatus::headTrusted);
}

TEST_F(InitTest, RootNode) {
  Make(tlf::Type::Private);
  EXPECT_EQ(fboTestPeer::getNodeIDStr(nullptr), "NodeID(nil)");
  // No head yet: fetched under mdWriterLock, identifying once.
  ImmutableRootMetadataPtr md = MakeRev({});
  // Scripted before getRootNode, which has to fetch the head because none is set.
  mdops->calls.Reply("GetForTLF", md);
  base::Result<folderBranchOps::rootNode> root = fbo->getRootNode(kCtx);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  ASSERT_NE(root->node, nullptr);
  EXPECT_EQ(root->node->GetBasename(), "alice#bob");
  EXPECT_EQ(root->entry.Type, EntryType::Dir);
  EXPECT_EQ(root->handle->GetCanonicalName(), "alice#bob");
  EXPECT_EQ(mdops->calls.Count("GetForTLF"), 1u);
  EXPECT_EQ(env.logs.Count("Running identifies"), 1u);

  base::Result<folderBranchOps::rootNode> again = fbo->getRootNode(kCtx);
  ASSERT_TRUE(again.ok());
  // A second request yields the same node ID, and the fetch count below stays at 1.
  EXPECT_EQ(again->node->GetID(), root->node->GetID());
  EXPECT_EQ(mdops->calls.Count("GetForTLF"), 1u) << "the head is set now";
  EXPECT_FALSE(fboTestPeer::checkNode(*fbo, *root->node));

  // An engine for another folder must reject this folder's node.
  EngineEnv other;
  auto otherFbo = other.MakeEngine(tlf::Type::Public);
  EXPECT_TRUE(base::isType<WrongOpsError>(fboTestPeer::checkNode(*otherFbo, *root->node)));
  // This engine lies outside InitEnv, whose destructor shuts down only its own.
  ASSERT_FALSE(otherFbo->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
