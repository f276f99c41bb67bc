#include "base/shared_pools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/context.h"
#include "base/event.h"
#include "base/testing/generous.h"

namespace base {
namespace {

using base::testing::kGenerous;

// Each case ends the process's shared pools, so each runs in a child of its
// own and reports through its exit code: 0 when every check held, else the
// number of the first one that failed.
void InChild(int (*body)()) {
  // Earlier tests leave the shared pools' threads running: a child forked
  // while one of them holds a lock hangs, so the child starts afresh, as it
  // does under ctest.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
}

// The newest pool ends first and waits for its running task, which can still
// hand work to an older pool; then the older one ends too, and neither takes
// a task any more.
int EndsNewestFirstAndWaitsForRunningTasks() {
  Executor& older = NewSharedPool();
  Executor& newer = NewSharedPool();
  auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);
  Event started, release, handed;
  std::atomic<bool> accepted{false}, finished{false};
  if (!newer.Submit([&, &ctx = ctx] {
        started.Set();
        (void)release.Wait(ctx);
        accepted = older.Submit([&] { handed.Set(); });
        if (accepted) (void)handed.Wait(ctx);
        finished = true;
      })) {
    return 1;
  }
  if (started.Wait(ctx)) return 2;
  std::thread ending([] { EndSharedPools(); });
  // Released once the newer pool has begun to end.
  while (newer.Submit([] {})) {
  }
  release.Set();
  ending.join();
  cancel();
  if (!finished) return 3;
  if (!accepted) return 4;
  if (!handed.IsSet()) return 5;
  if (older.Submit([] {}) || newer.Submit([] {})) return 6;
  if (older.Threads() != 0 || newer.Threads() != 0) return 7;
  if (NewSharedPool().Submit([] {})) return 8;  // made after the end
  return 0;
}

// A task that outlasts the wait leaves its pool running rather than hang the
// end; the pool still refuses new work.
int ATaskThatOutlastsTheWaitIsLeftRunning() {
  Executor& pool = NewSharedPool();
  auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);
  Event started, release;
  if (!pool.Submit([&, &ctx = ctx] {
        started.Set();
        (void)release.Wait(ctx);
      })) {
    return 1;
  }
  if (started.Wait(ctx)) return 2;
  EndSharedPools(kMillisecond);
  const bool refused = !pool.Submit([] {});
  const int threads = pool.Threads();
  release.Set();
  if (!refused) return 3;
  if (threads != 1) return 4;
  const bool drained = !pool.Shutdown(ctx);
  cancel();
  if (!drained) return 5;
  pool.Join();
  return 0;
}

// At exit the end still bounds its wait, though the timers that bound it came
// into use after the pools, and a task that never ends holds one.
int TheEndAtExitIsBounded() {
  alarm(30);  // a hang ends the child with a signal
  Executor& pool = NewSharedPool();
  auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);  // the first timer
  Event started, never;
  if (!pool.Submit([started, never, ctx = ctx] {
        started.Set();
        (void)never.Wait(ctx);
      })) {
    return 1;
  }
  if (started.Wait(ctx)) return 2;
  return 0;  // the task is still waiting when the process exits
}

// A thread that retired idle has ended unjoined until the end at exit joins
// it; ThreadSanitizer reports one left so, failing the child.
int ARetiredThreadIsJoinedAtExit() {
  Executor& pool = NewSharedPool(ExecutorOptions{.idle_timeout = kMillisecond});
  Event ran;
  if (!pool.Submit([ran] { ran.Set(); })) return 1;
  auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);
  if (ran.Wait(ctx)) return 2;
  while (pool.Threads() > 0) {
    if (ctx.Err()) return 3;
    std::this_thread::yield();
  }
  cancel();
  return 0;
}

TEST(SharedPoolsTest, EndsNewestFirstAndWaitsForRunningTasks) { InChild(&EndsNewestFirstAndWaitsForRunningTasks); }

TEST(SharedPoolsTest, ATaskThatOutlastsTheWaitIsLeftRunning) { InChild(&ATaskThatOutlastsTheWaitIsLeftRunning); }

TEST(SharedPoolsTest, TheEndAtExitIsBounded) { InChild(&TheEndAtExitIsBounded); }

TEST(SharedPoolsTest, ARetiredThreadIsJoinedAtExit) { InChild(&ARetiredThreadIsJoinedAtExit); }

}  // namespace
}  // namespace base
