/*
 * Checks how a write waits on a full dirty block cache: what ends the wait, what error it gives
 * and what is logged. A writer runs on its own thread while the test moves a fake clock, answers
 * the permission, cancels the context or announces a sync failure. The code under test registers
 * its error listener before it arms the log timer, so an armed timer tells the test that the
 * writer can hear a failure.
 */
#include <gtest/gtest.h>

#include <thread>

#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"

namespace libtarn {
namespace {

using testing::Eventually;
using testing::TestPtr;

class BackpressureTest : public ::testing::Test, public testing::FboFixture {
 protected:
  // Runs a wait on its own thread, as a writer would.
  struct Waiter {
    // Must be joined before the Waiter is destroyed, since destroying a joinable std::thread ends
    // the process.
    std::thread thread;
    // Starts as an error, so a wait that stored no result cannot pass for a success.
    base::Error err = base::NewError("still waiting");
    void Join() { thread.join(); }
  };
  std::unique_ptr<Waiter> StartWait(const base::Context& ctx, std::shared_ptr<Node> node, DirtyPermChan permission) {
    auto w = std::make_unique<Waiter>();
    // The thread writes through this plain pointer because the owning one is returned to the test,
    // which must keep the Waiter until it has joined.
    Waiter* raw = w.get();
    w->thread = std::thread([this, ctx, node, permission, raw] {
      lockState ls = makeFboLockState();
      raw->err = fbo->maybeWaitOnDeferredWrites(ctx, &ls, *node, permission);
    });
    return w;
  }
  // The file's dirty state, where the sync's failures are announced.
  dirtyFile& FileState() {
    lockState ls = makeFboLockState();
    blockLockHold hold(fbo->lockForTest(), &ls, blockLockHold::exclusive);
    return fbo->getOrCreateDirtyFileLocked(&ls, PathTo(filePtr));
  }

  const BlockPointer filePtr = TestPtr();
  std::shared_ptr<Node> node = FileNode(filePtr);
  const base::Context ctx = base::Context::Background();
};

TEST_F(BackpressureTest, GrantedAtOnceLogsNothing) {
  DirtyPermChan granted;
  // Answered before the call, so the wait can run on the test's own thread without blocking.
  granted.Set();
  lockState ls = makeFboLockState();
  EXPECT_FALSE(fbo->maybeWaitOnDeferredWrites(ctx, &ls, *node, granted));
  EXPECT_EQ(LinesWith("Blocking a write"), 0);
  EXPECT_EQ(LinesWith("Write unblocked"), 0);
  EXPECT_EQ(clock->ArmedTimers(), 0);
  // Nor does it leave a listener on the file that no one reads.
  EXPECT_EQ(fbo->dirtyFileForTest(filePtr), nullptr);
}

TEST_F(BackpressureTest, ALongWaitLogsBlockingAndUnblockingOnce) {
  DirtyPermChan permission;
  auto w = StartWait(ctx, node, permission);
  ASSERT_TRUE(Eventually([&] { return clock->ArmedTimers() == 1; }));
  // Exactly the delay after which a blocked write is logged, so the timer fires now.
  clock->Advance(base::kMillisecond * 100);
  ASSERT_TRUE(Eventually([&] { return LinesWith("Blocking a write because of a full dirty buffer") == 1; }));
  // More time passes while the write is still blocked, and it must not bring a second line.
  clock->Advance(base::kSecond);
  permission.Set();
  w->Join();
  EXPECT_FALSE(w->err) << w->err.Message();
  EXPECT_EQ(LinesWith("Blocking a write because of a full dirty buffer"), 1);
  EXPECT_EQ(LinesWith("Write unblocked"), 1);
}

TEST_F(BackpressureTest, CancellingEndsTheWait) {
  auto [cctx, cancel] = ctx.WithCancel();
  auto w = StartWait(cctx, node, DirtyPermChan());
  ASSERT_TRUE(Eventually([&] { return clock->ArmedTimers() == 1; }));
  cancel();
  w->Join();
  EXPECT_TRUE(base::isType<base::ContextCanceledError>(w->err)) << w->err.Message();
  // The timer had not fired, so a count of zero shows that leaving the wait stopped it.
  EXPECT_EQ(clock->ArmedTimers(), 0);
}

TEST_F(BackpressureTest, SyncFailures) {
  const struct {
    const char* name;
    // The deadline case is wrapped to show that the root cause is what counts, not the outer
    // error.
    base::Error syncErr;
    bool endsWait;
  } cases[] = {
      {"sync deadline", base::Wrap(base::DeadlineExceeded(), "syncing"), false},
      {"sync canceled", base::ContextCanceled(), false},
      {"other failure", base::NewError("disk full"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirtyPermChan permission;
    auto w = StartWait(ctx, node, permission);
    ASSERT_TRUE(Eventually([&] { return clock->ArmedTimers() == 1; }));
    // Log lines pile up over the cases, so the check below looks for one more than before: the
    // second ignored error makes the count 2.
    const int ignoredBefore = LinesWith("Ignoring sync err");
    FileState().notifyErrListeners(c.syncErr);
    if (!c.endsWait) {
      // Permission is given only after this line appears, so the writer has surely met the failure
      // and carried on waiting.
      ASSERT_TRUE(Eventually([&] { return LinesWith("Ignoring sync err") == ignoredBefore + 1; }));
      permission.Set();
    }
    w->Join();
    if (c.endsWait) {
      EXPECT_EQ(w->err.Message(), c.syncErr.Message());
    } else {
      EXPECT_FALSE(w->err) << w->err.Message();
    }
  }
}

TEST_F(BackpressureTest, ARefusedPermissionFailsTheWrite) {
  const base::Error refused = base::NewError("dirty block cache shut down");
  for (const bool whileWaiting : {false, true}) {
    SCOPED_TRACE(whileWaiting ? "refused while waiting" : "refused before");
    DirtyPermChan permission;
    // Takes the early return for a permission already answered; the other round is refused in the
    // middle of the wait.
    if (!whileWaiting) permission.Fail(refused);
    auto w = StartWait(ctx, node, permission);
    if (whileWaiting) {
      ASSERT_TRUE(Eventually([&] { return clock->ArmedTimers() == 1; }));
      permission.Fail(refused);
    }
    w->Join();
    EXPECT_EQ(w->err.Message(), refused.Message());
  }
}

TEST_F(BackpressureTest, OneFailureWakesEveryWaiter) {
  auto first = StartWait(ctx, node, DirtyPermChan());
  auto second = StartWait(ctx, node, DirtyPermChan());
  // Two armed timers mean both writers have registered, so the single failure below has to reach
  // two separate listeners.
  ASSERT_TRUE(Eventually([&] { return clock->ArmedTimers() == 2; }));
  FileState().notifyErrListeners(base::NewError("put failed"));
  first->Join();
  second->Join();
  EXPECT_EQ(first->err.Message(), "put failed");
  EXPECT_EQ(second->err.Message(), "put failed");
}

}  // namespace
}  // namespace libtarn
