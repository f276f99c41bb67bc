/*
 * Tests the consistency check that runs as an engine stops: when it applies, when it is skipped
 * and what Shutdown returns if it fails or runs out of time. The first test takes an engine
 * through Shutdown in different states and tells the outcomes apart by log lines and a metadata
 * source that fails on a chosen fetch. The second uses a journal whose flush does not end by
 * itself. The third asks only whether a combination of metadata and block servers qualifies,
 * without building an engine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/duration.h"
#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/blocks/testing/fake_journal_block_server.h"
#include "libtarn/bserver/bserver_measured.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/mdserver/mdserver_disk.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "metricsutil/metrics.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;

using base::testing::kCtx;

// Fails every merged range fetch from the `failFrom`-th on.
class FailingLaterMDOps : public testing::FakeMDOps {
 public:
  // Counts before comparing, so fetches are numbered from 1: with failFrom at 2 the first passes
  // and the second fails.
  base::Result<Revisions> GetRange(const base::Context& ctx, const tlf::ID& id, tarnmd::Revision start,
                                   tarnmd::Revision stop) override {
    if (++ranges >= failFrom) return base::NewError("the history is gone");
    return FakeMDOps::GetRange(ctx, id, start, stop);
  }
  std::atomic<int> ranges{0};
  // High enough that no fetch fails unless a test lowers it.
  int failFrom = 1 << 30;
};

// Skipped rows also set checkFails. Had the checker run there, its fetch would have failed and
// Shutdown would have returned an error, so the empty error they expect shows that it was never
// reached.
TEST(ShutdownCheckTest, OnlyOnLocalServersAndOnlyOverACleanMergedFolder) {
  struct Case {
    const char* name;
    bool localServer;
    bool dirty;
    bool staged;
    // Makes the second range fetch fail, which is the checker's own.
    bool checkFails;
    // Must appear exactly once; an empty string leaves the log unexamined.
    std::string logged;
    std::string error;
    bool journal = false;
    // Whether the engine ever had a head: one that only heard of its
    // folder has nothing to compare.
    bool opened = true;
    // The checker walks nodes, which the minimal mode keeps none of.
    InitMode mode = InitMode::SingleOp;
  } cases[] = {
      {"remote server", false, false, false, true, "", ""},
      {"dirty", true, true, false, true, "Skipping state-checking due to dirty state", ""},
      {"staged", true, false, true, true, "Skipping state-checking due to being staged", ""},
      {"consistent", true, false, false, false, "SyncFromServerForTesting done: <nil>", ""},
      {"inconsistent", true, false, false, true, "SyncFromServerForTesting done: <nil>", "the history is gone"},
      {"inconsistent behind the journal", true, false, false, true, "SyncFromServerForTesting done: <nil>",
       "the history is gone", true},
      {"never opened", true, false, false, true, "which was never opened", "", true, false},
      {"minimal", true, false, false, true, "Skipping state-checking in minimal mode", "", false, true,
       InitMode::Minimal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env(c.mode);
    env.recordBlocks = true;
    if (c.journal) env.config->SetBlockServer(std::make_shared<testing::FakeJournalBlockServer>(env.blockServer));
    std::shared_ptr<MDServerMemory> server;
    if (c.localServer) {
      server = NewMDServerMemory(std::make_shared<mdServerLocalConfigAdapter>(*env.config)).value();
      env.config->SetMDServer(server);
    }
    // The answer depends on the servers alone, so it can be asked before there is an engine or a
    // head. The dirty, staged and minimal rows therefore expect true here and are turned away
    // later, inside the engine.
    EXPECT_EQ(CheckStateOnShutdown(*env.config), c.localServer);
    auto mdops = std::make_shared<FailingLaterMDOps>();
    // The sync's own fetch succeeds; the checker's is the second.
    if (c.checkFails) mdops->failFrom = 2;
    env.config->SetMDOps(mdops);
    auto fbo = env.MakeEngine();
    // For a row that was never opened, the setup is replaced by an empty error, which leaves the
    // engine without a head and lets the assertion pass.
    ASSERT_FALSE(!c.opened ? base::Error() : testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      // The engine's branch and the head's must match, so a staged row puts the same branch ID on
      // both.
      fboTestPeer::setBranchIDLocked(*fbo, l, c.staged ? testing::BranchOf(7) : NullBranchID);
      return fboTestPeer::setHeadLocked(
          *fbo, kCtx, l, MakeRev({.revision = 3, .id = 3, .bid = c.staged ? testing::BranchOf(7) : NullBranchID}),
          headTrustStatus::headTrusted);
    }));
    env.blocks->SetDirty(c.dirty, {});

    // Shutdown runs the check itself and returns its error, so no separate call is needed.
    base::Error err = fbo->Shutdown(kCtx);
    EXPECT_EQ(err.Message(), c.error);
    if (!c.logged.empty()) {
      EXPECT_EQ(env.logs.Count(c.logged), 1u);
    }
    // The minimal row needs no term of its own, because it sets checkFails and is excluded by
    // that.
    const bool passed = c.localServer && !c.dirty && !c.staged && !c.checkFails && c.opened;
    EXPECT_EQ(env.logs.Count("Merged state of folder " + fbo->folderBranch().Tlf.String() + " is consistent"),
              passed ? 1u : 0u);
    // A failed check is reported, and the engine still stops.
    EXPECT_EQ(env.cr->calls.Count("Shutdown"), 1u);
    // Null in the remote row, where no local server was created.
    if (server) server->Shutdown();
    EXPECT_FALSE(CheckStateOnShutdown(*env.config)) << "a server shut down is not checked";
  }
}

// A journal whose flush lasts as long as it is let run.
class EndlessFlushJournal : public testing::FakeJournalServer {
 public:
  // Blocks until the context given to it ends, so it must be called with one that has a deadline
  // or gets cancelled; otherwise it would not return.
  base::Error Wait(const base::Context& ctx, const tlf::ID& id) override {
    // An error scripted for the call comes back at once, without waiting.
    if (base::Error err = calls.Record("Wait", id.String())) return err;
    (void)ctx.Done().Wait(base::Context::Background());
    // After the flush's share has run out this is the deadline error. The engine treats it as a
    // flush cut short only while the stop's own context is still live.
    return ctx.Err();
  }
};

// The journal is durable: a stop gives up on a flush that outlasts its
// share of the stop's time and ends without an error, leaving the folder
// unchecked and saying what stays in the journal. A stop out of time fails.
TEST(ShutdownCheckTest, AFlushThatOutlastsItsShareOfTheStopStaysInTheJournal) {
  // Both rows expect Shutdown to return an empty error; what differs is the line logged. With time
  // left, the flush is cut short and the unflushed bytes are named. Without any, the stop's own
  // context has already ended.
  struct Case {
    const char* name;
    // The flush gets two thirds of what remains: 3 seconds give it about 2 and leave about 1 for
    // the rest of the stop. With zero, the remaining time is not positive and the share is clamped
    // to zero.
    base::Duration stop;
    std::string logged;
  } cases[] = {
      // Nothing is known to be wrong when the check runs out of time.
      {"time left", base::kSecond * 3, "keeps 4096 unflushed bytes in its journal for the next start"},
      {"out of time", base::Duration(), "was not checked before the stop's time ran out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env(InitMode::SingleOp);
    env.recordBlocks = true;
    std::shared_ptr<MDServerMemory> server =
        NewMDServerMemory(std::make_shared<mdServerLocalConfigAdapter>(*env.config)).value();
    env.config->SetMDServer(server);
    auto fbo = env.MakeEngine();
    // The head is set before the journal is attached below, at revision 3, so the journal's
    // revisions 4 to 9 follow directly on it.
    base::Error head = testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 3, .id = 3}), headTrustStatus::headTrusted);
    });
    ASSERT_FALSE(head) << head.Message();
    // Revisions after the head wait in the journal.
    env.journal = std::make_shared<EndlessFlushJournal>();
    TLFJournalStatus unflushed;
    unflushed.RevisionStart = 4;
    unflushed.RevisionEnd = 9;
    // The number that the first row expects to find in the log line.
    unflushed.UnflushedBytes = 4096;
    env.journal->calls.Reply("JournalStatus", unflushed);

    // Created last, so that the setup does not use up any of the stop's time.
    auto [stop, cancel] = kCtx.WithTimeout(c.stop);
    EXPECT_EQ(fbo->Shutdown(stop).Message(), "");
    cancel();
    const std::string tlf = fbo->folderBranch().Tlf.String();
    EXPECT_EQ(env.logs.Count(c.logged), 1u);
    // Neither row may claim consistency, since the checker needs a flushed folder.
    EXPECT_EQ(env.logs.Count("Merged state of folder " + tlf + " is consistent"), 0u);
    server->Shutdown();
  }
}

// The check runs over the local servers whether in memory or on disk, and
// looks through the journal's wrapper to the block server behind it.
TEST(ShutdownCheckTest, LocalServersInMemoryOrOnDiskBehindTheJournalOrNot) {
  // Declared before the table, whose measured server is built on a reference to it, so that it
  // outlives the servers made from the rows.
  metricsutil::Registry registry;
  const std::string dir = ::testing::TempDir() + "/shutdown-check-md";
  // Clears what an interrupted run may have left, so the disk rows start from an empty directory.
  // They share it, each opening it after the previous row's server was shut down.
  std::filesystem::remove_all(dir);
  struct Case {
    const char* name;
    bool onDisk;
    // Turns the environment's local block server into the one the configuration will hold, either
    // unchanged or behind one or more wrappers.
    std::function<std::shared_ptr<BlockServer>(std::shared_ptr<BlockServer>)> wrap;
    bool checked;
  } cases[] = {
      {"memory, local blocks", false, [](auto local) { return local; }, true},
      {"disk, local blocks", true, [](auto local) { return local; }, true},
      {"memory, journal over local blocks", false,
       [](auto local) { return std::make_shared<testing::FakeJournalBlockServer>(local); }, true},
      {"disk, journal over local blocks", true,
       [](auto local) { return std::make_shared<testing::FakeJournalBlockServer>(local); }, true},
      {"memory, journal over timed local blocks", false,
       [&](auto local) {
         // Two layers deep: the lookup has to pass the journal and then the measuring wrapper
         // before it finds the local server.
         return std::make_shared<testing::FakeJournalBlockServer>(NewBlockServerMeasured(local, registry));
       },
       true},
      {"disk, another block server", true,
       [](auto local) { return std::make_shared<testing::OpaqueBlockServer>(local); }, false},
      {"memory, journal over another block server", false,
       [](auto local) {
         // Looking through the journal is not enough by itself. What stands behind it here is not
         // recognised as local, so the check must not run, even though the metadata server
         // qualifies.
         return std::make_shared<testing::FakeJournalBlockServer>(std::make_shared<testing::OpaqueBlockServer>(local));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env(InitMode::SingleOp);
    auto localConfig = std::make_shared<mdServerLocalConfigAdapter>(*env.config);
    std::shared_ptr<mdServerLocal> server;
    if (c.onDisk) {
      server = NewMDServerDir(localConfig, dir).value();
    } else {
      server = NewMDServerMemory(localConfig).value();
    }
    env.config->SetMDServer(server);
    env.config->SetBlockServer(c.wrap(env.blockServer));
    // Both servers have to qualify. The metadata server is a local one in each row, so the
    // expected value turns on the block server alone.
    EXPECT_EQ(CheckStateOnShutdown(*env.config), c.checked);
    server->Shutdown();
    // The block server is still the same as above, so the change from true to false in the checked
    // rows comes from the metadata server's shutdown.
    EXPECT_FALSE(CheckStateOnShutdown(*env.config)) << "a server shut down is not checked";
    env.config->SetBlockServer(env.blockServer);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace libtarn
