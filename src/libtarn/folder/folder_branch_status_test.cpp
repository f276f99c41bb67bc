/*
 * Checks the JSON text of a status, how a status is put together from the head, the name service,
 * the rekey queue and the journal, and when the change signal fires. The first test fills a record
 * by hand; the others make an engine from EngineEnv and ask it, or its status keeper, for the
 * status. Failures and canned replies are given to the fakes beforehand through their `calls`
 * objects. Heads are installed under the head locks, as the setter requires, except where a test
 * drives the keeper directly.
 */
#include "libtarn/folder/folder_branch_status.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/node/node_cache.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::UnderHeadLocks;

using base::testing::kCtx;

// Compares the whole text, so a moved, renamed or added key fails here. Fields of the journal that
// are not filled in must still appear, as zeros.
TEST(FolderBranchStatusJSONTest, FullRecordKeepsFieldOrder) {
  FolderBranchStatus s;
  s.Staged = true;
  s.BranchID = "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a";
  s.HeadWriter = "alice";
  s.DiskUsage = 4096;
  s.RekeyPending = true;
  s.LatestKeyGeneration = 2;
  s.FolderID = "0123456789abcdef0123456789abcd16";
  s.Revision = 12;
  s.MDVersion = 3;
  // The quotes inside the name check that text is escaped on its way into the JSON.
  s.DirtyPaths = {"alice#bob/a \"b\""};
  s.Unmerged = {{"/a", {"create b", "rm c"}}};
  // An entry without operations: the outer list is written as a list, while the empty inner one
  // becomes null.
  s.Merged = {{"/d", {}}};
  TLFJournalStatus j;
  j.Dir = "/j";
  j.RevisionStart = 5;
  j.RevisionEnd = 7;
  j.BranchID = "00000000000000000000000000000000";
  j.UnflushedPaths = {"/x"};
  j.LastFlushErr = "boom";
  // Stores a copy, so changes to `j` have to be made above this line.
  s.Journal = j;
  s.PermanentErr = "finalized";
  EXPECT_EQ(ToJSON(s),
            R"({"Staged":true,"BranchID":"0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a","HeadWriter":"alice","DiskUsage":4096,)"
            R"("RekeyPending":true,"LatestKeyGeneration":2,"FolderID":"0123456789abcdef0123456789abcd16",)"
            R"("Revision":12,"MDVersion":3,"DirtyPaths":["alice#bob/a \"b\""],)"
            R"("Unmerged":[{"Path":"/a","Ops":["create b","rm c"]}],"Merged":[{"Path":"/d","Ops":null}],)"
            R"("Journal":{"Dir":"/j","RevisionStart":5,"RevisionEnd":7,)"
            R"("BranchID":"00000000000000000000000000000000","BlockOpCount":0,"StoredBytes":0,"StoredFiles":0,)"
            R"("UnflushedBytes":0,"UnflushedPaths":["/x"],"QuotaUsedBytes":0,"QuotaLimitBytes":0,)"
            R"("LastFlushErr":"boom"},"PermanentErr":"finalized"})");
}

// With no head, the values read from it stay at their defaults. That includes FolderID, though the
// engine knows its folder, because the keeper takes the ID from the head. The Journal and
// PermanentErr keys are missing altogether.
TEST(FolderBranchStatusJSONTest, FolderWithoutHead) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  auto status = fbo->FolderStatus(kCtx, fbo->folderBranch());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(ToJSON(status->status),
            R"({"Staged":false,"BranchID":"","HeadWriter":"","DiskUsage":0,"RekeyPending":false,)"
            R"("LatestKeyGeneration":0,"FolderID":"","Revision":0,"MDVersion":0,"DirtyPaths":null,)"
            R"("Unmerged":null,"Merged":null})");
  EXPECT_EQ(env.logs.Count("Status done: "), 1u);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

TEST(FolderBranchStatusTest, HeadFactsJournalAndErrors) {
  struct Case {
    const char* name;
    bool journal;
    // A journal error must cost the status its journal part and one warning, while an unknown
    // writer, below, must fail the whole status.
    bool journalFails;
    bool writerFails;
  } cases[] = {
      {"journaling off", false, false, false},
      {"journal", true, false, false},
      {"no journal for the folder", true, true, false},
      {"writer name unknown", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env;
    if (c.journal) env.JournalStartsAt(3);
    // The failure is set on the call with paths because FolderStatus passes the engine's block
    // state, which makes the keeper choose that call.
    if (c.journalFails) env.journal->calls.FailWith("JournalStatusWithPaths", base::NewError("Journal not enabled"));
    if (c.writerFails) env.vevuv->calls.FailWith("GetNormalizedUsername", base::NewError("no such user"));
    // The reply is set in every case, so the writer case also relies on the injected failure
    // winning over it.
    env.vevuv->calls.Reply("GetNormalizedUsername", libob::NewNormalizedUsername("alice"));
    // Queued under the same folder ID as the engine's, which is what makes RekeyPending true
    // below.
    env.rekeyQueue->Enqueue(testing::TestTlfID(tlf::Type::Private));
    auto fbo = env.MakeEngine();
    ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
      // A branch ID in the revision marks it as unmerged, and so the status has to report Staged
      // along with that ID.
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 4, .bid = testing::BranchOf(10)}),
                                        headTrustStatus::headTrusted);
    }));
    auto status = fbo->FolderStatus(kCtx, fbo->folderBranch());
    if (c.writerFails) {
      EXPECT_EQ(status.error().Message(), "no such user");
      // This path leaves the loop body early, so it needs its own shutdown before the environment
      // is destroyed.
      ASSERT_FALSE(fbo->Shutdown(kCtx));
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.error().Message();
    const FolderBranchStatus& s = status->status;
    EXPECT_TRUE(s.Staged);
    EXPECT_EQ(s.BranchID, testing::BranchOf(10).String());
    EXPECT_EQ(s.HeadWriter, "alice");
    EXPECT_TRUE(s.RekeyPending);
    EXPECT_EQ(s.LatestKeyGeneration, 1);
    EXPECT_EQ(s.FolderID, testing::TestTlfID(tlf::Type::Private).String());
    EXPECT_EQ(s.Revision, 4);
    EXPECT_EQ(s.MDVersion, static_cast<int64_t>(MetadataVer::SegregatedKeyBundles));
    // With journaling on and a failing call this gives true && false, so no journal part is
    // expected; it is present in the "journal" case alone.
    EXPECT_EQ(s.Journal.has_value(), c.journal && !c.journalFails);
    if (s.Journal) {
      EXPECT_EQ(s.Journal->RevisionStart, 3);
    }
    // Journaling that is off counts as normal and must not be logged; a journal that fails is
    // logged once.
    EXPECT_EQ(env.logs.Count("Error getting journal status for"), c.journalFails ? 1u : 0u);
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

// The folder status lists the journal's unflushed paths, which the journal
// finds through the engine's block state; without a block state the keeper
// asks for the journal's status alone.
TEST(FolderBranchStatusTest, UnflushedPathsComeThroughTheBlockState) {
  EngineEnv env;
  env.JournalStartsAt(3);
  TLFJournalStatus withPaths;
  withPaths.RevisionStart = 3;
  withPaths.UnflushedPaths = {"/tarn/private/alice/a", "/tarn/private/alice/b"};
  // The reply is canned, so these paths show that the keeper passes the journal's answer on
  // unchanged, not how the journal finds them.
  env.journal->calls.Reply("JournalStatusWithPaths", withPaths);
  env.vevuv->calls.Reply("GetNormalizedUsername", libob::NewNormalizedUsername("alice"));
  auto fbo = env.MakeEngine();
  ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 4}), headTrustStatus::headTrusted);
  }));

  auto status = fbo->FolderStatus(kCtx, fbo->folderBranch());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  ASSERT_TRUE(status->status.Journal.has_value());
  EXPECT_EQ(status->status.Journal->UnflushedPaths, withPaths.UnflushedPaths);
  // The cast turns the block state's address into that of its chainsPathPopulator base, the
  // pointer the journal was given.
  EXPECT_EQ(env.journal->lastPopulator, static_cast<chainsPathPopulator*>(&fbo->blocks()))
      << "the journal resolves paths through the engine's block state";
  EXPECT_NE(ToJSON(status->status).find(R"("UnflushedPaths":["/tarn/private/alice/a","/tarn/private/alice/b"])"),
            std::string::npos);

  // Counted beforehand, so that plain status requests made earlier do not matter and the check
  // below sees just the one from the bare call.
  const size_t plainBefore = env.journal->calls.Count("JournalStatus");
  auto bare = fbo->status().getStatus(kCtx, nullptr);
  ASSERT_TRUE(bare.ok()) << bare.error().Message();
  ASSERT_TRUE(bare->status.Journal.has_value());
  EXPECT_TRUE(bare->status.Journal->UnflushedPaths.empty());
  // Still the single call made by FolderStatus: a null populator must not lead to the variant with
  // paths.
  EXPECT_EQ(env.journal->calls.Count("JournalStatusWithPaths"), 1u);
  EXPECT_EQ(env.journal->calls.Count("JournalStatus"), plainBefore + 1);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

// The journal's status with paths reaches into the block state, which marks
// and clears dirty nodes under its own lock: while the journal is asked, the
// keeper's setters go on.
TEST(FolderBranchStatusTest, SettersDoNotWaitForTheJournal) {
  EngineEnv env;
  env.JournalStartsAt(3);
  env.vevuv->calls.Reply("GetNormalizedUsername", libob::NewNormalizedUsername("alice"));
  base::Event asked, release;
  // Runs on the reader's thread inside the journal call and holds it there until `release`, which
  // leaves getStatus halfway through for as long as the test needs.
  env.journal->whileAskedWithPaths = [&](chainsPathPopulator&) {
    asked.Set();
    (void)release.WaitFor(base::kSecond * 30);
  };
  auto fbo = env.MakeEngine();
  ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 4}), headTrustStatus::headTrusted);
  }));
  auto root = *fbo->nodeCache()->GetOrCreate(testing::NodePtr(1), "alice#bob", nullptr);
  auto file = *fbo->nodeCache()->GetOrCreate(testing::NodePtr(2), "a", root);

  // Starts as an error, so the check for ok() after the join fails unless the reader has stored a
  // real status.
  base::Result<folderBranchStatusKeeper::Status> status = base::NewError("not asked");
  std::thread reader([&] { status = fbo->FolderStatus(kCtx, fbo->folderBranch()); });
  // When the journal is asked, the keeper has already copied its facts and its event, so the node
  // added next comes after that snapshot.
  EXPECT_TRUE(asked.WaitFor(base::kSecond * 30));
  base::Event added;
  // The setter gets its own thread so that, if it blocks, the timed wait below reports it and the
  // test can still go on to release the journal.
  std::thread setter([&] {
    fbo->status().addDirtyNode(file);
    added.Set();
  });
  EXPECT_TRUE(added.WaitFor(base::kSecond * 30)) << "the setter waited for the journal";
  // Must come before the joins, since the reader cannot finish while the journal is held.
  release.Set();
  setter.join();
  reader.join();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  // The event was copied together with the facts, so the later change fires it and tells the
  // reader that this status is already out of date.
  EXPECT_TRUE(status->changed.IsSet()) << "the node marked after the keeper's facts were taken changes the status";
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

TEST(FolderBranchStatusTest, AnotherFolderBranchIsRefused) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  // Differs from the engine in both folder and branch; the message has to name the engine's own
  // pair first and the given one second.
  FolderBranch other{testing::TestTlfID(tlf::Type::Public), "x"};
  auto status = fbo->FolderStatus(kCtx, other);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(base::isType<WrongOpsError>(status.error()));
  EXPECT_EQ(status.error().Message(), base::Format("Ops for folder %v, branch %s, was given path %s, branch %s",
                                                   fbo->folderBranch().Tlf, "", other.Tlf, "x"));
  // Status, unlike FolderStatus, is refused by the engine whatever the folder.
  base::Error invalid = fboTestPeer::Status(*fbo, kCtx);
  EXPECT_TRUE(base::isType<InvalidOpError>(invalid));
  EXPECT_EQ(invalid.Message(), "Invalid operation: ");
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

TEST(FolderBranchStatusTest, ChangeSignalFiresOncePerRealChange) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  folderBranchStatusKeeper& keeper = fbo->status();
  // Fetches the event that the next change will fire. Each call returns a copy of the keeper's
  // current event, so it has to be taken before the change under test.
  auto signal = [&] {
    auto status = keeper.getStatus(kCtx, nullptr);
    EXPECT_TRUE(status.ok());
    return status->changed;
  };
  auto root = *fbo->nodeCache()->GetOrCreate(testing::NodePtr(1), "alice#bob", nullptr);
  auto file = *fbo->nodeCache()->GetOrCreate(testing::NodePtr(2), "a", root);
  ImmutableRootMetadataPtr rev1 = MakeRev({.revision = 1, .id = 1});

  // The steps share one keeper and run in order, each building on the state the last one left.
  // "same head" passes a new object with the same ID 1, so it tests comparison by ID, and "dirty
  // again" needs the node that "dirty" listed.
  struct Step {
    const char* name;
    std::function<void()> change;
    bool fires;
  } steps[] = {
      {"first head", [&] { keeper.setRootMetadata(rev1); }, true},
      {"same head", [&] { keeper.setRootMetadata(MakeRev({.revision = 1, .id = 1})); }, false},
      {"new head", [&] { keeper.setRootMetadata(MakeRev({.revision = 2, .id = 2})); }, true},
      {"summaries", [&] { keeper.setCRSummary({{"/a", {"x"}}}, {}); }, true},
      {"same summaries", [&] { keeper.setCRSummary({{"/a", {"x"}}}, {}); }, false},
      {"other summaries", [&] { keeper.setCRSummary({{"/a", {"y"}}}, {}); }, true},
      {"perm err", [&] { keeper.setPermErr(base::NewError("final")); }, true},
      {"same perm err", [&] { keeper.setPermErr(base::NewError("final")); }, true},
      {"dirty", [&] { EXPECT_TRUE(keeper.addDirtyNode(file)); }, true},
      {"dirty again", [&] { EXPECT_FALSE(keeper.addDirtyNode(file)); }, false},
      {"clean", [&] { EXPECT_TRUE(keeper.rmDirtyNode(file)); }, true},
      {"clean again", [&] { EXPECT_FALSE(keeper.rmDirtyNode(file)); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    base::Event before = signal();
    s.change();
    // Asks the event taken before the step, for example set after "summaries" but not after "same
    // summaries", which stores equal lists.
    EXPECT_EQ(before.IsSet(), s.fires);
    // Holds for both kinds of step: after a real change the keeper has a new event, and otherwise
    // the old one was not set.
    EXPECT_FALSE(signal().IsSet()) << "a fresh signal after each change";
  }

  // Succeeds because the steps ended with the node removed from the list.
  ASSERT_TRUE(keeper.addDirtyNode(file));
  auto status = keeper.getStatus(kCtx, nullptr);
  ASSERT_TRUE(status.ok());
  // The path is built from the cached nodes, the root's name followed by the file's.
  EXPECT_EQ(status->status.DirtyPaths, std::vector<std::string>{"alice#bob/a"});
  EXPECT_EQ(status->status.PermanentErr, "final");
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
