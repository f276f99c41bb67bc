/*
 * Drives the rekey through the real metadata write loop with a scripted key manager and a recorded
 * metadata history, then checks the result, the error, the log and the revision that was put. One
 * table covers the ways a rekey can end, from nothing to do to a conflict on the server. Two
 * smaller tests cover the request path: a request for the engine's own folder becomes one event
 * for the state machine, and a request for another folder ends the process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/history_md_ops.h"
#include "libtarn/ops/gc_op.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::RevSpec;

using base::testing::kCtx;

// What a rekey of a new device's folder gives: the outcome and the error
// together, and, as the key manager leaves the revision, a block change
// and, for a device without access, the rekey flag.
class NewDeviceKeyManager : public testing::FakeKeyManager {
 public:
  // Changes the revision before deciding on the error, so even a failing rekey leaves a block
  // change in it. That extra operation lets the test tell whether the engine cleared the
  // successor's changes or kept them.
  base::Result<RekeyOutcome> Rekey(const base::Context&, RootMetadata& md, bool) override {
    ++rekeys;
    md.AddOp(std::make_shared<GCOp>());
    if (base::isType<NeedSelfRekeyError>(err)) md.SetRekeyBit();
    if (err) return base::Result<RekeyOutcome>(outcome, err);
    return outcome;
  }
  RekeyOutcome outcome;
  base::Error err;
  int rekeys = 0;
};

// Each row sets up a head and a key manager answer, runs a single write and compares what was put.
// Rows with an error from the key manager may still end without one, since lacking access is
// reported through NeedsPaperKey.
TEST(RekeyTest, OneRekeyWritesAtMostOneRevision) {
  const SessionInfo bob{libob::NewNormalizedUsername("bob"), testing::Bob().uid, {}, {}};
  struct Case {
    const char* name;
    RekeyOutcome outcome;
    base::Error err;
    // The head already carries the rekey flag.
    bool headFlagged;
    // The head sits on a branch of its own, which must stop the rekey before the key manager is
    // asked.
    bool staged;
    bool asReader;
    // False gives a head without keys, so the rekey creates the first ones and no notification is
    // due.
    bool keyed;
    // What the metadata server answers to the put; empty lets it succeed.
    base::Error putErr;
    bool written;
    // Checked in failing rows too: the conflict row expects DidRekey to be true although nothing
    // was stored.
    RekeyResult want;
    // Compared with the error's message, except for RekeyConflictError, which is matched by type.
    std::string error;
    std::string logged;
  } cases[] = {
      {"complete", {false, std::nullopt}, {}, false, false, false, true, {}, false, {}, "", "No rekey necessary"},
      {"by a writer", {true, std::nullopt}, {}, false, false, false, true, {}, true, {true, false}, "", "rekeyLocked done"},
      {"by a reader", {true, std::nullopt}, {}, false, false, true, true, {}, true, {true, false}, "",
       "rekeyLocked done"},
      {"without access", {false, std::nullopt}, NeedSelfRekeyError(), false, false, false, true, {}, true,
       {false, true}, "", "Device doesn't have access to rekey"},
      {"without access again", {false, std::nullopt}, NeedSelfRekeyError(), true, false, false, true, {}, false,
       {false, true}, "", "Rekey bit already set"},
      {"others must rekey", {true, std::nullopt}, NeedOtherRekeyError(), false, false, false, true, {}, true,
       {true, true}, "", "Device doesn't have access to rekey"},
      {"paper key prompt timed out", {false, std::nullopt}, base::DeadlineExceeded(), false, false, false, true, {},
       true, {false, true}, "", "Paper key prompt timed out"},
      {"incomplete, nothing more to do", {false, std::nullopt}, RekeyIncompleteError(), true, false, false, true, {},
       false, {}, "", "No further rekey possible by this user."},
      {"incomplete readers", {true, std::nullopt}, RekeyIncompleteError(), false, false, false, true, {}, true,
       {true, false}, "", "Rekeyed reader devices, but still need writer rekey"},
      {"key manager fails", {false, std::nullopt}, base::NewError("no keys"), false, false, false, true, {}, false, {},
       "no keys", "rekeyLocked done"},
      {"staged", {true, std::nullopt}, {}, false, true, false, true, {}, false, {}, "can't rekey while staged",
       "rekeyLocked done"},
      {"first keys", {true, std::nullopt}, {}, false, false, false, false, {}, true, {true, false}, "",
       "rekeyLocked done"},
      {"conflict", {true, std::nullopt}, {}, false, false, false, true, tarnmd::ServerErrorConflictRevision(), false,
       {true, false}, "RekeyConflictError", "rekeyLocked done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env(InitMode::SingleOp);
    auto mdops = std::make_shared<testing::HistoryMDOps>();
    auto keys = std::make_shared<NewDeviceKeyManager>();
    keys->outcome = c.outcome;
    keys->err = c.err;
    env.config->SetMDOps(mdops);
    env.config->SetKeyManager(keys);
    // The session is switched to a user who is not a writer of the folder, so the engine leaves
    // the writer part of the successor alone.
    if (c.asReader) env.vevuv->calls.Reply("GetCurrentSession", bob);
    RevSpec head{.revision = 10, .id = 10, .prev = 9, .keyed = c.keyed};
    if (c.staged) head.bid = testing::BranchOf(7);
    if (c.headFlagged) head.edit = [](RootMetadata& md) { md.SetRekeyBit(); };
    ImmutableRootMetadataPtr headRev = MakeRev(head);
    mdops->AddMerged(headRev);
    if (c.putErr) mdops->calls.FailWith("Put", c.putErr);
    auto fbo = env.MakeEngine();
    // Branch and head are set under one hold of the locks, and the branch is taken from the head
    // itself so that the two agree.
    ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      fboTestPeer::setBranchIDLocked(*fbo, l, headRev->md().BID());
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, headRev, headTrustStatus::headTrusted);
    }));

    env.reporter->calls.Clear();  // the first head's read notification
    // The write loop hands back only an error, so the lambda stores the full result here for the
    // checks below.
    base::Result<RekeyResult> got = RekeyResult{};
    base::Error err = fboTestPeer::doMDWriteWithRetryUnlessCanceled(*fbo, kCtx, [&](lockState* l) {
      got = fboTestPeer::rekeyLocked(*fbo, kCtx, l, false);
      return got.error();
    });
    // A conflict must not be retried inside the loop, as other writes may be. The folder goes to
    // the rekey queue instead, and the single put shows that no second attempt was made.
    if (c.error == "RekeyConflictError") {
      EXPECT_TRUE(base::isType<RekeyConflictError>(err)) << err.Message();
      EXPECT_EQ(env.rekeyQueue->calls.Count("Enqueue"), 1u);
      EXPECT_EQ(mdops->calls.Count("Put"), 1u) << "not retried";
    } else {
      EXPECT_EQ(err.Message(), c.error);
    }
    // Holds for failing rows as well, because rekeyLocked returns its value together with the
    // error.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->DidRekey, c.want.DidRekey);
    EXPECT_EQ(got->NeedsPaperKey, c.want.NeedsPaperKey);
    EXPECT_GE(env.logs.Count(c.logged), 1u);
    // A staged folder is refused before the key manager is reached; every other row asks it
    // exactly once, the conflict included.
    EXPECT_EQ(keys->rekeys, c.staged ? 0 : 1);

    // Holds only accepted revisions: the conflict row attempts one put, yet this list must be
    // empty.
    const std::vector<std::shared_ptr<RootMetadata>> puts = mdops->Puts();
    ASSERT_EQ(puts.size(), c.written ? 1u : 0u);
    if (c.written) {
      const opsList& ops = puts[0]->Data().Changes.Ops;
      // A writer's rekey drops the block changes the successor had.
      const bool writerDone = c.outcome.mdChanged && !c.err && !c.asReader;
      // A finished writer rekey has its changes cleared first, leaving just the rekey operation.
      // For a reader, or after an error, the key manager's GCOp stays in front of it, which makes
      // two.
      ASSERT_EQ(ops.size(), writerDone ? 1u : 2u);
      EXPECT_EQ(ops.back()->kind(), OpKind::Rekey);
      if (c.outcome.mdChanged && !c.err) {
        EXPECT_FALSE(puts[0]->IsRekeySet()) << "a finished rekey clears the flag";
      }
      // Folders keyed before hear that the rekey finished.
      EXPECT_EQ(env.reporter->calls.Count("Notify"), c.keyed ? 1u : 0u);
    } else {
      EXPECT_EQ(env.reporter->calls.Count("Notify"), 0u);
    }
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

// The fake state machine records each event as text, so the expected string is built from the
// event type's number. An exact match also proves that nothing else was sent.
TEST(RekeyTest, RequestsGoToTheStateMachine) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  fbo->RequestRekey(kCtx, fbo->folderBranch().Tlf);
  EXPECT_EQ(env.rekeyFSM->calls.Calls(),
            std::vector<std::string>{"Event(" + std::to_string(static_cast<int>(rekeyEventType::rekeyRequestEvent)) +
                                     ")"});
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

// The death check runs the request in a child process, so the engine in this process is untouched
// and still has to be shut down.
TEST(RekeyDeathTest, ARequestForAnotherFolderStops) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  EXPECT_DEATH(fbo->RequestRekey(kCtx, testing::TestTlfID(tlf::Type::Public)), "Ops for folder");
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
