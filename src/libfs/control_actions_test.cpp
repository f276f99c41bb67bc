/*
 * Runs the journal, sync and unstage actions against recording fakes, and checks both the answer
 * and the calls that reached the fake. Failures are set by call name, so a test can tell an error
 * that was passed on from one the action made itself. The unstage tests bring their own spawn
 * function. Where the background path matters, it holds the task until the test runs it, which
 * fixes the order of events without a thread.
 */
#include "libfs/control_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libfs/testing/recording_log.h"
#include "libtarn/facade/testing/fake_tarn_ops.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libfs {
namespace {

// The expected call texts below spell out the same digits, so a change here must be made there
// too.
const tlf::ID kID = *tlf::ParseID("0123456789abcdef0123456789abcd16");
using base::testing::kCtx;

TEST(JournalActionTest, TextsAndWhatEachCalls) {
  struct Case {
    JournalAction action;
    const char* text;
    const char* call;  // empty: an error
  };
  const std::string id = kID.String();
  // The loop passes kID to each action, yet the two auto actions are expected without it: they
  // concern no single folder. The value 9 lies outside the enumerators 0 to 6, and the enum's
  // fixed int32_t type keeps that cast well defined.
  const Case cases[] = {
      {JournalAction::Enable, "Enable journal", "Enable(0123456789abcdef0123456789abcd16 1)"},
      {JournalAction::Flush, "Flush journal", "Flush(0123456789abcdef0123456789abcd16)"},
      {JournalAction::PauseBackgroundWork, "Pause journal background work",
       "PauseBackgroundWork(0123456789abcdef0123456789abcd16)"},
      {JournalAction::ResumeBackgroundWork, "Resume journal background work",
       "ResumeBackgroundWork(0123456789abcdef0123456789abcd16)"},
      {JournalAction::Disable, "Disable journal", "Disable(0123456789abcdef0123456789abcd16)"},
      {JournalAction::EnableAuto, "Enable auto-journals", "EnableAuto"},
      {JournalAction::DisableAuto, "Disable auto-journals", "DisableAuto"},
      {static_cast<JournalAction>(9), "JournalAction(9)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new fake for each case keeps earlier calls out of the list. The comparison below is with
    // the whole list, so an extra call would fail it too.
    libtarn::testing::FakeJournalServer server;
    EXPECT_EQ(String(c.action), c.text);
    base::Error err = Execute(c.action, kCtx, server, kID, nullptr);
    // The unknown action must be refused before the server is touched, and its error uses the same
    // text that String gives.
    if (*c.call == '\0') {
      EXPECT_EQ(err.Message(), "Unknown action JournalAction(9)");
      EXPECT_TRUE(server.calls.Calls().empty());
    } else {
      EXPECT_TRUE(err.ok());
      EXPECT_EQ(server.calls.Calls(), (std::vector<std::string>{c.call}));
    }
  }
}

TEST(JournalActionTest, ErrorsArePassedOn) {
  libtarn::testing::FakeJournalServer server;
  // Each call gets a failure text of its own, so the message shows which call the action really
  // made.
  for (const char* call : {"Flush", "Disable", "PauseBackgroundWork", "EnableAuto"}) {
    server.calls.FailWith(call, base::NewError(std::string(call) + " failed"));
  }
  EXPECT_EQ(Execute(JournalAction::Flush, kCtx, server, kID, nullptr).Message(), "Flush failed");
  EXPECT_EQ(Execute(JournalAction::Disable, kCtx, server, kID, nullptr).Message(), "Disable failed");
  // A zero folder ID will do here, since the auto actions do not need one.
  EXPECT_EQ(Execute(JournalAction::EnableAuto, kCtx, server, tlf::ID{}, nullptr).Message(), "EnableAuto failed");
  // A pause that could not apply says so.
  EXPECT_EQ(Execute(JournalAction::PauseBackgroundWork, kCtx, server, kID, nullptr).Message(),
            "PauseBackgroundWork failed");
}

TEST(SyncActionTest, StoresTheFlagThenFetchesTheRoot) {
  libtarn::testing::FakeTARNOps ops;
  const libtarn::FolderBranch fb{kID, ""};
  std::vector<std::string> stored;
  base::Error storeErr;
  // storeErr is captured by reference, so assigning to it later changes what this same setter
  // answers.
  SyncStateSetter set = [&](const tlf::ID&, bool synced) {
    stored.push_back(synced ? "true" : "false");
    return storeErr;
  };
  EXPECT_EQ(String(SyncAction::EnableSyncing), "Enable syncing");
  EXPECT_EQ(String(SyncAction::DisableSyncing), "Disable syncing");
  EXPECT_EQ(String(static_cast<SyncAction>(7)), "SyncAction(7)");
  // The root node is fetched through the folder's handle; the fake answers
  // a null node for a folder it does not know.
  auto handle = std::make_shared<const libtarn::TlfHandle>(
      tlf::Type::Private,
      libtarn::ResolvedUsers{{oxbeam1::MakeTestUID(1).AsUserOrTeam(), libob::NewNormalizedUsername("alice")}},
      libtarn::ResolvedUsers{}, std::vector<oxbeam1::SocialAssertion>{},
      std::vector<oxbeam1::SocialAssertion>{}, std::nullopt, std::nullopt, "alice");
  EXPECT_TRUE(Execute(SyncAction::EnableSyncing, kCtx, set, ops, fb, handle).ok());
  EXPECT_TRUE(Execute(SyncAction::DisableSyncing, kCtx, set, ops, fb, handle).ok());
  EXPECT_EQ(stored, (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(ops.Calls("GetRootNode"), 2);
  EXPECT_EQ(Execute(static_cast<SyncAction>(7), kCtx, set, ops, fb, handle).Message(), "Unknown action SyncAction(7)");

  // A flag that cannot be stored fails the write.
  storeErr = base::NewError("cannot store");
  EXPECT_EQ(Execute(SyncAction::EnableSyncing, kCtx, set, ops, fb, handle).Message(), "cannot store");
  // Still 2, from the two good runs above: neither the unknown action nor the failed store went on
  // to the fetch.
  EXPECT_EQ(ops.Calls("GetRootNode"), 2);
  storeErr = {};
  // The store works again, so this error can only come from the fetch that follows it.
  ops.FailCall("GetRootNode", base::NewError("no root"));
  EXPECT_EQ(Execute(SyncAction::EnableSyncing, kCtx, set, ops, fb, handle).Message(), "no root");
}

TEST(UnstageTest, AsyncReturnsAtOnceAndOnlyLogsItsFailure) {
  auto ops = std::make_shared<libtarn::testing::FakeTARNOps>();
  libfs::testing::RecordingLog recorded;
  auto log = recorded.log;
  const libtarn::FolderBranch fb{kID, ""};
  std::vector<std::function<void()>> tasks;
  auto spawn = [&](std::function<void()> t) { tasks.push_back(std::move(t)); };
  // strlen leaves out the terminating zero, so "async" makes 5 bytes. The span only points at the
  // text, which is fine for string literals because they live as long as the program.
  auto bytes = [](const char* s) { return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s), strlen(s)); };

  auto [none, noneErr] = UnstageForTesting(kCtx, log, ops, fb, bytes(""), spawn);
  EXPECT_EQ(none, 0);
  EXPECT_TRUE(noneErr.ok());
  EXPECT_EQ(ops->Calls("UnstageForTesting"), 0);

  // The failure is set before the write, yet the write still answers 5 bytes and no error, because
  // the unstage waits in tasks.
  ops->FailCall("UnstageForTesting", base::NewError("cannot unstage"));
  auto [n, err] = UnstageForTesting(kCtx, log, ops, fb, bytes("async"), spawn);
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(ops->Calls("UnstageForTesting"), 0);
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(ops->Calls("UnstageForTesting"), 1);
  EXPECT_EQ(recorded.sink->Count("Async UnstageForTesting error: cannot unstage"), 1);

  // Without the prefix the same failure goes back to the writer, with a count of 0.
  auto [sync, syncErr] = UnstageForTesting(kCtx, log, ops, fb, bytes("1"), spawn);
  EXPECT_EQ(sync, 0);
  EXPECT_EQ(syncErr.Message(), "cannot unstage");
  ops->FailCall("UnstageForTesting", {});
  EXPECT_EQ(UnstageForTesting(kCtx, log, ops, fb, bytes("0"), spawn).first, 1);
}

TEST(UnstageTest, ALongWriteLogsABoundedLine) {
  auto ops = std::make_shared<libtarn::testing::FakeTARNOps>();
  libfs::testing::RecordingLog recorded;
  const libtarn::FolderBranch fb{kID, ""};
  const std::vector<uint8_t> bytes(1 << 20, 'x');
  auto [n, err] = UnstageForTesting(kCtx, recorded.log, ops, fb, bytes, [](std::function<void()>) {});
  EXPECT_EQ(n, 1 << 20);
  EXPECT_TRUE(err.ok());
  const std::vector<std::string> lines = recorded.sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The limit leaves room for the text around the 64 shown bytes, while a line holding the whole
  // write would be over a million bytes long.
  EXPECT_LT(lines[0].size(), 1024u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(", " + std::string(kShownControlBytes, 'x') + "...) of 1048576 bytes"));
}

}  // namespace
}  // namespace libfs
