/*
 * Checks who gets the engine's current metadata, called the head, and in which state. The cases
 * install a head or script the service's replies in an EngineEnv, then call the read, write and
 * rekey entry points, mostly through fboTestPeer, and compare the returned revision or error. The
 * head and its trust status, the session the engine keeps for reads, and the recorded calls and
 * log lines are the state the cases look at. Write and rekey calls run under mdWriterLock, and
 * engines are shut down before their environment goes away.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::RevSpec;
using testing::UnderHeadLocks;

using base::testing::kCtx;

// Leaves the last two SessionInfo fields empty; the cases here tell users apart by name and uid.
SessionInfo SessionOf(const char* name, const oxbeam1::UID& uid) {
  return SessionInfo{libob::NewNormalizedUsername(name), uid, {}, {}};
}

// Gives each test its own environment and engine, so replies, call counts and the head start
// fresh. A base::Error tests true when it holds a failure, which is why ASSERT_FALSE stands for
// success in TearDown and SetHead.
class MDAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { fbo = env.MakeEngine(); }
  void TearDown() override { ASSERT_FALSE(fbo->Shutdown(kCtx)); }

  // Head changes need the locks that UnderHeadLocks takes for the length of the callback. The
  // trust status decides whether a later read may use the head, so tests of untrusted heads must
  // pass it explicitly.
  void SetHead(ImmutableRootMetadataPtr md, headTrustStatus trust = headTrustStatus::headTrusted) {
    ASSERT_FALSE(
        UnderHeadLocks(*fbo, [&](lockState* l) { return fboTestPeer::setHeadLocked(*fbo, kCtx, l, md, trust); }));
  }
  // Runs `fn` under mdWriterLock.
  template <typename Fn>
  auto Writer(Fn fn) {
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    // The result is stored before unlocking, so callers assert on it with the lock released and a
    // failed expectation cannot leave mdWriterLock held.
    auto result = fn(&l);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return result;
  }
  // Starts with a fresh lockState, so the read is entered with no lock recorded as held.
  base::Result<ImmutableRootMetadataPtr> ReadNoIdentify() {
    lockState l = makeFboLockState();
    return fboTestPeer::getMDForReadNoIdentify(*fbo, kCtx, &l);
  }

  // Declared before fbo because members are destroyed in reverse order: the engine must go before
  // the environment it was made from.
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
};

TEST_F(MDAccessTest, ReadsNeedATrustedHead) {
  // With no head at all a read cannot go on; the error tells the caller that it needs the write
  // path to fetch one.
  EXPECT_TRUE(base::isType<MDWriteNeededInRequest>(ReadNoIdentify().error()));
  // An untrusted head counts like a missing one for reads: the same error comes back although a
  // revision is installed.
  SetHead(MakeRev({}), headTrustStatus::headUntrusted);
  base::Error err = ReadNoIdentify().error();
  EXPECT_TRUE(base::isType<MDWriteNeededInRequest>(err));
  EXPECT_EQ(err.Message(), "This request needs MD write access, but doesn't have it.");
}

TEST_F(MDAccessTest, ReaderCheck) {
  ImmutableRootMetadataPtr md = MakeRev({});
  SetHead(md);
  EXPECT_EQ(*ReadNoIdentify(), md) << "alice writes";
  // In alice#bob, alice is a writer and bob a reader. SessionChanged must follow the new reply, or
  // the read would go on using alice's session, as ReadsKeepTheSessionUntilItChanges shows.
  env.vevuv->calls.Reply("GetCurrentSession", SessionOf("bob", testing::Bob().uid));
  fbo->SessionChanged();
  EXPECT_EQ(*ReadNoIdentify(), md) << "bob reads";
  // uid 3 belongs to neither side of the folder name, so the read fails with an error naming both
  // the user and the folder.
  env.vevuv->calls.Reply("GetCurrentSession", SessionOf("carol", oxbeam1::MakeTestUID(3)));
  fbo->SessionChanged();
  base::Error err = ReadNoIdentify().error();
  EXPECT_TRUE(base::isType<ReadAccessError>(err)) << err.Message();
  EXPECT_EQ(err.Message(), "carol does not have read access to directory /oxbeam/private/alice#bob");
  env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out"));
  fbo->SessionChanged();
  EXPECT_EQ(ReadNoIdentify().error().Message(), "logged out");
  EXPECT_EQ(env.logs.Count("Running identifies"), 0u) << "no identify in this mode";
  lockState l = makeFboLockState();
  // The service still answers "logged out", so this call fails too, yet the identify line has been
  // logged once. That sets this entry point apart from the no-identify one, which left the count
  // at 0 through four reads.
  ASSERT_TRUE(fboTestPeer::getMDForReadNeedIdentify(*fbo, kCtx, &l).error());
  EXPECT_EQ(env.logs.Count("Running identifies"), 1u);
}

// Reads ask the service for the session once, until the session-change path
// says it may differ; a failed answer is not kept.
TEST_F(MDAccessTest, ReadsKeepTheSessionUntilItChanges) {
  ImmutableRootMetadataPtr md = MakeRev({});
  SetHead(md);
  // Taken after SetHead, so questions asked during setup are left out; the three reads below may
  // add just one.
  const size_t asked = env.vevuv->calls.Count("GetCurrentSession");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(*ReadNoIdentify(), md);
  EXPECT_EQ(env.vevuv->calls.Count("GetCurrentSession"), asked + 1);

  // Carol's answer is ready, but the engine has no reason to ask again. The next read therefore
  // still passes as alice, and SessionChanged is what brings the refusal.
  env.vevuv->calls.Reply("GetCurrentSession", SessionOf("carol", oxbeam1::MakeTestUID(3)));
  EXPECT_EQ(*ReadNoIdentify(), md) << "no change was announced";
  fbo->SessionChanged();
  EXPECT_TRUE(base::isType<ReadAccessError>(ReadNoIdentify().error())) << "carol logged in";

  env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out"));
  fbo->SessionChanged();
  EXPECT_EQ(ReadNoIdentify().error().Message(), "logged out");
  // An empty error clears the scripted failure. No SessionChanged follows on purpose: the next
  // read succeeds only if the engine asks again by itself after a failed answer.
  env.vevuv->calls.FailWith("GetCurrentSession", base::Error());
  env.vevuv->calls.Reply("GetCurrentSession", SessionOf("bob", testing::Bob().uid));
  EXPECT_EQ(*ReadNoIdentify(), md) << "bob logged in; the failure was not kept";
}

// The session call is set to fail before the engine is made, so a public read that needed a
// session would return an error. The count of 0 also rules out a call whose failure was ignored.
TEST(MDAccessPublicTest, PublicReadNeedsNoSession) {
  EngineEnv env;
  env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out"));
  auto fbo = env.MakeEngine(tlf::Type::Public);
  ImmutableRootMetadataPtr md = MakeRev({.type = tlf::Type::Public});
  ASSERT_FALSE(UnderHeadLocks(
      *fbo, [&](lockState* l) { return fboTestPeer::setHeadLocked(*fbo, kCtx, l, md, headTrustStatus::headTrusted); }));
  lockState l = makeFboLockState();
  auto got = fboTestPeer::getMDForReadNoIdentify(*fbo, kCtx, &l);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, md);
  EXPECT_EQ(env.vevuv->calls.Count("GetCurrentSession"), 0u);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

// Covers both results of a first access: success with a null pointer when the server has nothing,
// and success with an installed, trusted head otherwise. Callers must therefore test the pointer
// as well as the error.
TEST_F(MDAccessTest, FirstAccess) {
  // No metadata on the server: nothing, and no error.
  lockState l = makeFboLockState();
  auto none = fbo->getMDForReadNeedIdentifyOnMaybeFirstAccess(kCtx, &l);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(*none, nullptr);

  ImmutableRootMetadataPtr md = MakeRev({.revision = 3, .id = 3});
  env.mdops->calls.Reply("GetForTLF", md);
  auto got = fbo->getMDForReadNeedIdentifyOnMaybeFirstAccess(kCtx, &l);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, md);
  EXPECT_EQ(fbo->getTrustedHead(&l), md) << "installed trusted";
  EXPECT_TRUE(fboTestPeer::identifyDoneForTest(*fbo));
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l)), 3);
  // Both calls shared this lock state, so an empty list shows that neither left a lock held.
  EXPECT_TRUE(l.heldForTest().empty());
}

// The server has merged revision 4 and an unmerged revision 6. The head becomes 6 and the engine
// leaves the master branch, while 4 is still recorded as the latest merged revision.
TEST_F(MDAccessTest, ThisDevicesUnmergedBranchWins) {
  const BranchID bid = testing::BranchOf(6);
  ImmutableRootMetadataPtr unmerged = MakeRev({.revision = 6, .id = 6, .bid = bid});
  env.mdops->calls.Reply("GetUnmergedForTLF", unmerged);
  env.mdops->calls.Reply("GetForTLF", MakeRev({.revision = 4, .id = 4}));
  auto got = Writer(
      [&](lockState* l) { return fboTestPeer::getMDForWriteOrRekeyLocked(*fbo, kCtx, l, mdUpdateType::mdWrite); });
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, unmerged);
  lockState l = makeFboLockState();
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l)), 4);
  EXPECT_FALSE(fboTestPeer::isMasterBranch(*fbo, &l));
  // The unmerged lookup has to come first and passes NullBranchID, since the engine does not know
  // a branch ID yet.
  EXPECT_EQ(env.mdops->calls.Calls()[0], "GetUnmergedForTLF(" + fbo->folderBranch().Tlf.String() + " " +
                                             NullBranchID.String() + ")");
  EXPECT_EQ(env.cr->calls.Count("Resolve"), 1u);
}

TEST(MDAccessFetchTest, UndecryptableRevisions) {
  // An empty error means the fetch must succeed; otherwise its %s is filled with the folder ID.
  // The trust column is compared only when a head was installed, so it has no effect in the two
  // failing rows.
  struct Case {
    const char* name;
    RevSpec spec;
    mdUpdateType mode;
    std::string error;
    headTrustStatus trust;
  } cases[] = {
      {"readable", {}, mdUpdateType::mdWrite, "", headTrustStatus::headTrusted},
      {"rekey installs untrusted", {}, mdUpdateType::mdRekey, "", headTrustStatus::headUntrusted},
      {"initialised, unreadable, write", {.readable = false}, mdUpdateType::mdWrite, "", headTrustStatus::headTrusted},
      {"initialised, unreadable, rekey",
       {.readable = false},
       mdUpdateType::mdRekey,
       "",
       headTrustStatus::headUntrusted},
      {"uninitialised", {.readable = false, .keyed = false}, mdUpdateType::mdWrite,
       "Got undecryptable RMD for %s: initialized=false, readable=false", headTrustStatus::headUntrusted},
      {"readable but not a directory", {.rootType = EntryType::File}, mdUpdateType::mdRekey,
       "Got undecryptable RMD for %s: initialized=true, readable=true", headTrustStatus::headUntrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each row keeps a head installed by one case from being there for the
    // next.
    EngineEnv env;
    auto fbo = env.MakeEngine();
    ImmutableRootMetadataPtr md = MakeRev(c.spec);
    env.mdops->calls.Reply("GetForTLF", md);
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    auto got = fboTestPeer::getMDForWriteOrRekeyLocked(*fbo, kCtx, &l, c.mode);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    const std::string want = c.error.empty() ? "" : base::Format(c.error.c_str(), fbo->folderBranch().Tlf);
    EXPECT_EQ(got.ok() ? "" : got.error().Message(), want);
    auto [head, trust] = fboTestPeer::getHead(*fbo, &l);
    // A refused revision must leave the head null; returning the error alone would not be enough.
    EXPECT_EQ(head, want.empty() ? md : nullptr);
    if (head) {
      EXPECT_EQ(trust, c.trust);
    }
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

// Revision 2 is already the head, though untrusted, and the server would offer 3. Rekey mode must
// return 2, so a fetched revision never replaces a head that is already in place.
TEST_F(MDAccessTest, RekeyModeKeepsAHeadInstalledMeanwhile) {
  ImmutableRootMetadataPtr first = MakeRev({.revision = 2, .id = 2});
  SetHead(first, headTrustStatus::headUntrusted);
  env.mdops->calls.Reply("GetForTLF", MakeRev({.revision = 3, .id = 3}));
  auto got = Writer(
      [&](lockState* l) { return fboTestPeer::getMDForWriteOrRekeyLocked(*fbo, kCtx, l, mdUpdateType::mdRekey); });
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, first);
}

TEST_F(MDAccessTest, WriterCheck) {
  SetHead(MakeRev({}));
  auto asAlice = Writer([&](lockState* l) { return fboTestPeer::getMDForWriteLockedForFilename(*fbo, kCtx, l, "f"); });
  EXPECT_TRUE(asAlice.ok()) << asAlice.error().Message();
  // No SessionChanged here, unlike in the read tests: the write check must see bob at once,
  // without waiting for an announced change. Bob may read this folder but not write it.
  env.vevuv->calls.Reply("GetCurrentSession", SessionOf("bob", testing::Bob().uid));
  auto asBob = Writer([&](lockState* l) { return fboTestPeer::getMDForWriteLockedForFilename(*fbo, kCtx, l, "f"); });
  ASSERT_FALSE(asBob.ok());
  EXPECT_TRUE(base::isType<WriteAccessError>(asBob.error())) << asBob.error().Message();
  EXPECT_NE(asBob.error().Message().find("bob"), std::string::npos) << asBob.error().Message();
}

// Carol is neither writer nor reader. The permission check has to come before any key work, hence
// the count of zero key manager calls.
TEST_F(MDAccessTest, RekeyPermissions) {
  SetHead(MakeRev({}));
  env.vevuv->calls.Reply("GetCurrentSession", SessionOf("carol", oxbeam1::MakeTestUID(3)));
  auto carol = Writer([&](lockState* l) { return fboTestPeer::getMDForRekeyWriteLocked(*fbo, kCtx, l); });
  ASSERT_FALSE(carol.ok());
  EXPECT_TRUE(base::isType<RekeyPermissionError>(carol.error())) << carol.error().Message();
  EXPECT_EQ(env.keyManager->calls.Calls().size(), 0u) << "refused before any successor is made";
}

// With the journal starting at revision 12, the newest revision known to be merged is 12 - 1 = 11,
// so the engine asks the server for the range 11 to 11 instead of using its head.
TEST(MDAccessJournalTest, NewestMergedRevisionSkipsTheJournal) {
  EngineEnv env;
  env.JournalStartsAt(12);
  auto fbo = env.MakeEngine();
  ImmutableRootMetadataPtr rev11 = MakeRev({.revision = 11, .id = 11});
  env.mdops->calls.Reply("GetRange", std::vector<ImmutableRootMetadataPtr>{rev11});
  auto got = fbo->getMostRecentFullyMergedMD(kCtx);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, rev11);
  EXPECT_EQ(env.mdops->calls.Calls(),
            std::vector<std::string>{"GetRange(" + fbo->folderBranch().Tlf.String() + " 11 11)"});
  EXPECT_EQ(env.logs.Count("Most recent fully merged revision is 11"), 1u);

  env.mdops->calls.Reply("GetRange", std::vector<ImmutableRootMetadataPtr>{});
  EXPECT_FALSE(fbo->getMostRecentFullyMergedMD(kCtx).ok()) << "a missing revision is an error, not a null head";
  ASSERT_FALSE(fbo->Shutdown(kCtx));

  EngineEnv plain;
  auto head = plain.MakeEngine();
  ImmutableRootMetadataPtr md = MakeRev({.revision = 4});
  ASSERT_FALSE(UnderHeadLocks(*head, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*head, kCtx, l, md, headTrustStatus::headTrusted);
  }));
  EXPECT_EQ(*head->getMostRecentFullyMergedMD(kCtx), md) << "without a journal, the head";
  ASSERT_FALSE(head->Shutdown(kCtx));
}

TEST(MDAccessDeathTest, InvalidReadType) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  lockState l = makeFboLockState();
  // EXPECT_DEATH runs the statement in a child process, so the abort does not touch this process's
  // engine, which still has to be shut down below.
  EXPECT_DEATH((void)fboTestPeer::getMDForReadLocked(*fbo, kCtx, &l, static_cast<mdReadType>(2)),
               "Invalid rtype in getMDLockedForRead");
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
