#include "base/executor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "base/executor_tasks.h"
#include "base/hand_off.h"
#include "base/testing/generous.h"

namespace base {
namespace {

using base::testing::kGenerous;

// Task i waits for the result of task i+1, which it hands on as one whose
// result it waits for; only the last one returns at once. Queued behind its
// waiting submitters, task i+1 would never run: at the bound it runs on its
// submitter instead, so the chain ends with the pool at its bound.
TEST(ExecutorTest, TasksWaitingOnEachOtherDoNotDeadlock) {
  constexpr int kTasks = 64;
  for (int bound : {1, 2, 16}) {
    SCOPED_TRACE(bound);
    Executor executor(ExecutorOptions{.max_threads = bound});
    auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);
    std::vector<HandOff<int>> results(kTasks);
    std::function<void(int)> task = [&, ctx = ctx](int i) {
      if (i == kTasks - 1) {
        results[i].Put(1);
        return;
      }
      EXPECT_TRUE(executor.SubmitOrRunHere([&task, i] { task(i + 1); }));
      Result<int> next = results[i + 1].Take(ctx);
      results[i].Put(next.ok() ? Result<int>(*next + 1) : next);
    };
    ASSERT_TRUE(executor.SubmitOrRunHere([&task] { task(0); }));
    Result<int> first = results[0].Take(ctx);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    EXPECT_EQ(*first, kTasks);
    EXPECT_EQ(executor.Threads(), bound);
    EXPECT_FALSE(executor.Shutdown(ctx));
    cancel();
  }
}

// Tasks handed to idle threads and tasks queued for new threads both count
// until they have run.
TEST(ExecutorTest, WaitIdleWaitsForQueuedAndRunningTasks) {
  Executor executor;
  Event gates[2];
  std::atomic<int> finished{0};
  for (int round = 0; round < 2; ++round) {  // the second finds idle threads
    Event& gate = gates[round];
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(executor.Submit([&] {
        gate.WaitFor(kGenerous);
        ++finished;
      }));
    }
    EXPECT_FALSE(executor.WaitIdle(Duration()));
    gate.Set();
    ASSERT_TRUE(executor.WaitIdle(kGenerous));
    EXPECT_EQ(finished.load(), 8 * (round + 1));
  }
}

// A task with a type of its own, so the profile can name it.
struct ParkedTask {
  Event started, release;
  std::atomic<long>* thread;
  void operator()() const {
    *thread = static_cast<long>(::gettid());
    started.Set();
    release.WaitFor(kGenerous);
  }
};

// The executor of a running task, found by the task's name.
std::optional<ExecutorTasks> ExecutorRunning(const std::string& task) {
  for (ExecutorTasks& e : ProcessExecutorTasks()) {
    for (const RunningTask& r : e.running) {
      if (r.task.find(task) != std::string::npos) return std::move(e);
    }
  }
  return std::nullopt;
}

TEST(ExecutorTest, TheProcessSeesEachRunningTaskByItsType) {
  Executor executor;
  std::atomic<long> thread{0};
  ParkedTask parked{Event(), Event(), &thread};
  ASSERT_TRUE(executor.Submit(parked));
  ASSERT_TRUE(parked.started.WaitFor(kGenerous));
  std::optional<ExecutorTasks> seen = ExecutorRunning("base::(anonymous namespace)::ParkedTask");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->threads, 1);
  EXPECT_EQ(seen->idle, 0);
  EXPECT_EQ(seen->finished, 0u);
  ASSERT_EQ(seen->running.size(), 1u);
  EXPECT_EQ(seen->running[0].thread, thread.load()) << "names the thread, as the threads profile does";
  EXPECT_GE(seen->running[0].running, Duration());

  parked.release.Set();
  ASSERT_TRUE(executor.WaitIdle(kGenerous));
  EXPECT_FALSE(ExecutorRunning("ParkedTask")) << "a finished task is no longer shown";
  bool counted = false;
  for (const ExecutorTasks& e : ProcessExecutorTasks()) counted |= e.finished == 1 && e.idle == 1 && e.threads == 1;
  EXPECT_TRUE(counted) << "the finished task is counted";
}

TEST(ExecutorTest, ShutdownWaitsForRunningTasksAndStartsNoMore) {
  FakeClock clock;
  Executor executor;
  constexpr int kTasks = 4;
  Event release;
  std::vector<Event> started(kTasks);
  std::atomic<int> finished = 0;
  for (int i = 0; i < kTasks; ++i) {
    executor.Submit([&, i] {
      started[i].Set();
      release.WaitFor(kGenerous);
      ++finished;
    });
  }
  for (const Event& e : started) ASSERT_TRUE(e.WaitFor(kGenerous));

  auto [short_ctx, cancel] = Context::Background().WithTimeout(kSecond, clock);
  clock.Advance(kSecond);
  EXPECT_EQ(executor.Shutdown(short_ctx), DeadlineExceeded()) << "tasks still run";
  EXPECT_FALSE(executor.Submit([] { ADD_FAILURE() << "started after shutdown"; }));

  release.Set();
  EXPECT_FALSE(executor.Shutdown(Context::Background()));
  EXPECT_EQ(finished, kTasks) << "every counted task ended before Shutdown returned";
  EXPECT_EQ(executor.Threads(), 0);
  cancel();
}

// A stop out of time over a pool whose threads are all idle has nothing to
// wait for: it succeeds, and the threads are gone.
TEST(ExecutorTest, ShutdownOfAnIdlePoolSucceedsWhateverItsContext) {
  FakeClock clock;
  Executor executor(ExecutorOptions{.max_threads = 3});
  Event release;
  std::vector<Event> done(3);
  for (Event& d : done) ASSERT_TRUE(executor.Submit([&release, d] { release.WaitFor(kGenerous); d.Set(); }));
  release.Set();
  for (const Event& d : done) ASSERT_TRUE(d.WaitFor(kGenerous));
  ASSERT_TRUE(executor.WaitIdle(kGenerous));
  ASSERT_GT(executor.Threads(), 0) << "the threads wait idle for more work";

  auto [late, cancel] = Context::Background().WithTimeout(kSecond, clock);
  clock.Advance(kSecond);
  EXPECT_FALSE(executor.Shutdown(late));
  EXPECT_EQ(executor.Threads(), 0);
  cancel();
}

TEST(ExecutorTest, IdleThreadsAreReusedThenLetGo) {
  FakeClock clock;
  Executor executor(ExecutorOptions{.idle_timeout = kMinute, .clock = &clock});
  auto run = [&] {
    Event done;
    ASSERT_TRUE(executor.Submit([done] { done.Set(); }));
    ASSERT_TRUE(done.WaitFor(kGenerous));
  };
  run();
  ASSERT_TRUE(clock.WaitForTimers(1)) << "the thread waits for work";
  run();
  EXPECT_EQ(executor.Threads(), 1) << "an idle thread takes the next task";

  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(kMinute - kSecond);
  EXPECT_EQ(executor.Threads(), 1);
  clock.Advance(kSecond);
  EXPECT_EQ(executor.Threads(), 0) << "idle for a minute";
  run();
  EXPECT_EQ(executor.Threads(), 1);
}

// Without a clock of their own, idle threads wait on the steady clock, with no
// timer, and still go.
TEST(ExecutorTest, IdleThreadsGoWithoutAClock) {
  Executor executor(ExecutorOptions{.idle_timeout = kMillisecond});
  for (int round = 0; round < 2; ++round) {
    Event done;
    ASSERT_TRUE(executor.Submit([done] { done.Set(); }));
    ASSERT_TRUE(done.WaitFor(kGenerous));
    const auto deadline = std::chrono::steady_clock::now() + kGenerous.chrono();
    while (executor.Threads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(executor.Threads(), 0) << "round " << round;
  }
}

// Every task wakes a thread while threads keep going idle: chains whose tasks
// each queue the next as they end, and callers that queue one task at a time
// and wait for it, so that tasks arrive while threads are between finding no
// work and waiting for it. Idle threads wait an hour, on the steady clock and
// on a clock's timer, so a lost wake-up stalls past the test's wait.
TEST(ExecutorTest, EveryTaskWakesAThreadWhileThreadsGoIdle) {
  constexpr int kChains = 8, kHops = 3000, kCallers = 4, kCalls = 3000;
  FakeClock clock;
  for (Clock* timers : {static_cast<Clock*>(nullptr), static_cast<Clock*>(&clock)}) {
    SCOPED_TRACE(timers ? "idle on a clock's timer" : "idle on the steady clock");
    Executor executor(ExecutorOptions{.idle_timeout = kHour, .clock = timers});
    std::atomic<int> left{kChains};
    Event chains_done;
    std::function<void(int)> hop = [&](int n) {
      if (n == 0) {
        if (--left == 0) chains_done.Set();
        return;
      }
      EXPECT_TRUE(executor.Submit([&hop, n] { hop(n - 1); }));
    };
    for (int c = 0; c < kChains; ++c) ASSERT_TRUE(executor.Submit([&hop] { hop(kHops); }));
    std::atomic<int> stalled{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&] {
        for (int i = 0; i < kCalls && stalled == 0; ++i) {
          Event ran;
          if (!executor.Submit([ran] { ran.Set(); }) || !ran.WaitFor(kGenerous)) ++stalled;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(stalled.load(), 0) << "a caller's task never ran";
    EXPECT_TRUE(chains_done.WaitFor(kGenerous)) << left.load() << " chains stalled";
    // A task that its submitter takes itself as it ends leaves no thread behind.
    EXPECT_LE(executor.Threads(), 4 * (kChains + kCallers));
    EXPECT_FALSE(executor.Shutdown(Context::Background()));
  }
}

// Tasks that block on an event fill the pool to its bound and no further,
// however long they block; the rest wait in the queue. The event is set by a
// task whose submitter waits for it, which the full pool runs on the
// submitter; a pool with room runs it on a thread of its own.
TEST(ExecutorTest, ABoundedPoolKeepsToItsBoundUnderBlockedTasks) {
  constexpr int kBound = 4, kTasks = 200;
  FakeClock clock;
  Executor executor(ExecutorOptions{.idle_timeout = kHour, .clock = &clock, .max_threads = kBound});
  Event gate;
  std::atomic<int> running{0}, peak{0}, finished{0};
  std::vector<Event> started(kBound);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(executor.Submit([&, i] {
      const int now = ++running;
      for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      if (i < kBound) started[i].Set();
      gate.WaitFor(kGenerous);
      --running;
      ++finished;
    }));
  }
  for (const Event& e : started) ASSERT_TRUE(e.WaitFor(kGenerous));
  clock.Advance(kMinute);  // no task ends meanwhile
  EXPECT_EQ(executor.Threads(), kBound);

  const pid_t caller = ::gettid();
  std::atomic<pid_t> setter{0};
  ASSERT_TRUE(executor.SubmitOrRunHere([&] {
    setter = ::gettid();
    gate.Set();
  }));
  EXPECT_EQ(setter.load(), caller) << "the full pool left the task to its submitter";
  ASSERT_TRUE(executor.WaitIdle(kGenerous));
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_EQ(peak.load(), kBound);
  EXPECT_EQ(executor.Threads(), kBound);

  Event ran;
  ASSERT_TRUE(executor.SubmitOrRunHere([&] {
    setter = ::gettid();
    ran.Set();
  }));
  ASSERT_TRUE(ran.WaitFor(kGenerous));
  EXPECT_NE(setter.load(), caller) << "an idle thread took the task";
  EXPECT_FALSE(executor.Shutdown(Context::Background()));
  EXPECT_FALSE(executor.SubmitOrRunHere([] { ADD_FAILURE() << "ran after shutdown"; }));
}

}  // namespace
}  // namespace base
