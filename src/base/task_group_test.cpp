#include "base/task_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "base/hand_off.h"
#include "base/testing/generous.h"

namespace base {
namespace {

using base::testing::kGenerous;

TEST(TaskGroupTest, WaitsForEveryTask) {
  TaskGroup group(Context::Background());
  std::atomic<int> done = 0;
  for (int i = 0; i < 8; ++i) {
    group.Go([&](const Context& ctx) {
      ++done;
      return Error();
    });
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(done, 8);
  EXPECT_EQ(group.context().Err(), ContextCanceled()) << "Wait ends the group's context";
}

// The others can only fail after the group is cancelled, which only the first
// failure does: so the first error is the one Wait gives.
TEST(TaskGroupTest, FirstErrorWinsAndCancelsTheOthers) {
  TaskGroup group(Context::Background());
  Error first = NewError("block server unreachable");
  Event fail;
  constexpr int kOthers = 5;
  std::vector<Error> seen(kOthers);
  for (int i = 0; i < kOthers; ++i) {
    group.Go([&seen, i](const Context& ctx) {
      if (!ctx.Done().WaitFor(kGenerous)) return NewError("never cancelled");
      seen[i] = ctx.Err();
      return NewError("late failure");
    });
  }
  group.Go([&](const Context& ctx) {
    EXPECT_FALSE(fail.Wait(ctx));  // nothing cancels the group before this task fails
    return first;
  });
  fail.Set();
  EXPECT_EQ(group.Wait(), first);
  for (const Error& err : seen) EXPECT_EQ(err, ContextCanceled());
}

TEST(TaskGroupTest, ParentCancelReachesTheTasks) {
  auto [parent, cancel] = Context::Background().WithCancel();
  TaskGroup group(parent);
  group.Go([](const Context& ctx) { return ctx.Done().WaitFor(kGenerous) ? ctx.Err() : Error(); });
  cancel();
  EXPECT_EQ(group.Wait(), ContextCanceled());
}

TEST(TaskGroupTest, DestructorCancelsAndWaits) {
  std::atomic<bool> finished = false;
  {
    TaskGroup group(Context::Background());
    group.Go([&](const Context& ctx) {
      bool cancelled = ctx.Done().WaitFor(kGenerous);
      finished = cancelled;
      return Error();
    });
  }
  EXPECT_TRUE(finished);
}

// Many tasks share the pool's threads and the caller's instead of taking a
// thread each.
TEST(TaskGroupTest, ManyTasksRunOnThePoolsThreads) {
  constexpr int kTasks = 1000;
  std::mutex mu;
  std::set<long> threads;
  std::atomic<int> done = 0;
  TaskGroup group(Context::Background());
  for (int i = 0; i < kTasks; ++i) {
    group.Go([&](const Context&) {
      {
        std::lock_guard lock(mu);
        threads.insert(static_cast<long>(::gettid()));
      }
      ++done;
      return Error();
    });
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(done, kTasks);
  EXPECT_LE(static_cast<int>(threads.size()), TaskGroup::PoolThreads() + 1) << "the pool and the caller";
}

// As many waits as the waiting pool has threads, and one for the caller,
// given to a group of waiting tasks are all in flight at once: none ends until
// every one has started, more than the computing pool would start.
TEST(TaskGroupTest, WaitingTasksAllRunAtOnce) {
  const int kTasks = TaskGroup::PoolThreads(TaskGroup::Kind::kWait) + 1;
  ASSERT_GT(kTasks, TaskGroup::PoolThreads() + 1);
  std::mutex mu;
  std::condition_variable arrived;
  int started = 0;
  TaskGroup group(Context::Background(), TaskGroup::Kind::kWait);
  for (int i = 0; i < kTasks; ++i) {
    group.Go([&](const Context&) {
      std::unique_lock lock(mu);
      ++started;
      arrived.notify_all();
      if (!arrived.wait_for(lock, kGenerous.chrono(), [&] { return started == kTasks; })) {
        return NewError("not every task in flight at once");
      }
      return Error();
    });
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(started, kTasks);
}

// Tasks given to Wait run on the caller's thread: a group of them hands no
// work to another thread.
TEST(TaskGroupTest, TasksGivenToWaitRunOnTheCaller) {
  const long caller = static_cast<long>(::gettid());
  std::vector<long> threads;
  TaskGroup group(Context::Background(), TaskGroup::Kind::kWait);
  for (int i = 0; i < 3; ++i) {
    group.GoOnWait([&](const Context&) {
      threads.push_back(static_cast<long>(::gettid()));
      return Error();
    });
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(threads, std::vector<long>(3, caller));
}

// The caller's task is one of the group's: it is in flight with the pool's
// tasks, and its failure cancels them and is the one Wait gives.
TEST(TaskGroupTest, TheCallersTaskRunsBesideThePoolsAndCancelsThem) {
  constexpr int kPoolTasks = 9;
  std::mutex mu;
  std::condition_variable arrived;
  int started = 0;
  auto arrive = [&] {
    std::unique_lock lock(mu);
    ++started;
    arrived.notify_all();
    return arrived.wait_for(lock, kGenerous.chrono(), [&] { return started == kPoolTasks + 1; });
  };
  TaskGroup group(Context::Background(), TaskGroup::Kind::kWait);
  const Error mine = NewError("the caller's put failed");
  group.GoOnWait([&](const Context&) { return arrive() ? mine : NewError("not every task in flight at once"); });
  for (int i = 0; i < kPoolTasks; ++i) {
    group.Go([&](const Context& ctx) {
      if (!arrive()) return NewError("not every task in flight at once");
      return ctx.Done().WaitFor(kGenerous) ? ctx.Err() : NewError("never cancelled");
    });
  }
  EXPECT_EQ(group.Wait(), mine);
}

}  // namespace
}  // namespace base
