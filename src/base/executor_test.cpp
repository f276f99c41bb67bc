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

// Task i waits for the result of task i+1; only the last one returns at once.
// A fixed pool of fewer than 64 threads would deadlock here; a bounded one
// grows past its size as its queue stalls.
TEST(ExecutorTest, TasksWaitingOnEachOtherDoNotDeadlock) {
  constexpr int kTasks = 64;
  for (const ExecutorOptions& options : {ExecutorOptions{}, ExecutorOptions{.max_threads = 2, .stall = kMillisecond}}) {
    SCOPED_TRACE(options.max_threads ? "bounded" : "unbounded");
    Executor executor(options);
    auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);
    std::vector<HandOff<int>> results(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(executor.Submit([&results, i, ctx = ctx] {
        if (i == kTasks - 1) {
          results[i].Put(1);
          return;
        }
        Result<int> next = results[i + 1].Take(ctx);
        results[i].Put(next.ok() ? Result<int>(*next + 1) : next);
      }));
    }
    Result<int> first = results[0].Take(ctx);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    EXPECT_EQ(*first, kTasks);
    EXPECT_GE(executor.Threads(), 1);
    EXPECT_LE(executor.Threads(), kTasks);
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

// At its size a bounded pool queues tasks while its tasks end, and adds a
// thread only when none ended for a whole stall period.
TEST(ExecutorTest, ABoundedPoolGrowsOnlyWhenItsQueueStalls) {
  FakeClock clock;
  constexpr Duration kStall = kSecond;
  Executor executor(ExecutorOptions{.clock = &clock, .max_threads = 1, .stall = kStall});
  Event release_a, a_started, release_b, b_started, c_ran;
  ASSERT_TRUE(executor.Submit([&] {
    a_started.Set();
    release_a.WaitFor(kGenerous);
  }));
  ASSERT_TRUE(a_started.WaitFor(kGenerous));
  ASSERT_TRUE(executor.Submit([&] {
    b_started.Set();
    release_b.WaitFor(kGenerous);
  }));
  ASSERT_TRUE(executor.Submit([&] { c_ran.Set(); }));
  EXPECT_EQ(executor.Threads(), 1) << "queued behind the busy thread";

  release_a.Set();
  ASSERT_TRUE(b_started.WaitFor(kGenerous));
  clock.Advance(kStall);
  EXPECT_EQ(executor.Threads(), 1) << "a task ended during the period";
  EXPECT_FALSE(c_ran.IsSet());

  clock.Advance(kStall - kMillisecond);
  EXPECT_EQ(executor.Threads(), 1);
  clock.Advance(kMillisecond);
  ASSERT_TRUE(c_ran.WaitFor(kGenerous)) << "a stalled queue gets a thread";
  EXPECT_EQ(executor.Threads(), 2);
  release_b.Set();
  EXPECT_FALSE(executor.Shutdown(Context::Background()));
}

}  // namespace
}  // namespace base
