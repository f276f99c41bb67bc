#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace base {
namespace {

constexpr Duration kGenerous = kSecond * 60;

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

}  // namespace
}  // namespace base
