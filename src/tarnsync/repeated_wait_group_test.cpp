/*
 * Exercises the group from one thread and from several: idle and busy cycles, waits ended by a
 * context or a pause, misuse that stops the process, and a stress run. Waiters run through
 * std::async, and their futures are given a generous time limit to become ready. Most of these
 * tests do not control whether a waiter starts before or after the event it waits for, so the
 * expected result must hold in both orders.
 */
#include "tarnsync/repeated_wait_group.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "base/context.h"
#include "tarnsync/testing/wait.h"

namespace tarnsync {
namespace {

using base::Context;

using testing::kGenerous;

// A wait with this context returns at once: with success when the group is idle, since the context
// is not looked at then, and otherwise with the cancel error. Busy relies on both.
Context Canceled() { return testing::CanceledContext(); }

// True when a wait on the group is still outstanding (it would block).
bool Busy(RepeatedWaitGroup& wg) { return wg.Wait(Canceled()) == base::ContextCanceled(); }

TEST(RepeatedWaitGroupTest, FreshGroupIsIdle) {
  RepeatedWaitGroup wg;
  EXPECT_TRUE(wg.Wait(Context::Background()).ok());
  // The false says that no pause ended the wait, and the empty error says the context did not
  // either.
  EXPECT_EQ(wg.WaitUnlessPaused(Context::Background()), std::make_pair(false, base::Error()));
}

TEST(RepeatedWaitGroupTest, IdleAndBusyCycles) {
  RepeatedWaitGroup wg;
  // One cycle would not show that a used idle event is replaced; a stale one would let the next
  // cycle's waiter through early.
  for (int cycle = 0; cycle < 3; ++cycle) {
    wg.Add(2);
    // Two added and one done leaves a count of 1, so the group must still be busy.
    wg.Done();
    ASSERT_TRUE(Busy(wg)) << "cycle " << cycle;
    auto waiter = std::async(std::launch::async, [&] { return wg.Wait(Context::Background()); });
    wg.Done();
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(waiter.get().ok());
    EXPECT_FALSE(Busy(wg));
  }
}

TEST(RepeatedWaitGroupTest, ZeroDeltaKeepsIdleGroupIdle) {
  RepeatedWaitGroup wg;
  // The sum is 0, so Add takes the path for turning idle, but finds no event to set.
  wg.Add(0);
  EXPECT_FALSE(Busy(wg));
}

TEST(RepeatedWaitGroupTest, WaitEndsWithContext) {
  RepeatedWaitGroup wg;
  wg.Add(1);
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The init-capture gives the lambda its own copy of the context from the structured binding.
  auto waiter = std::async(std::launch::async, [&, ctx = ctx] { return wg.Wait(ctx); });
  cancel();
  ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(waiter.get(), base::ContextCanceled());
  // The count is still 1, so the ended context decides the result, and the flag stays false
  // because nothing paused the group.
  EXPECT_EQ(wg.WaitUnlessPaused(Canceled()), std::make_pair(false, base::ContextCanceled()));
  wg.Done();
}

TEST(RepeatedWaitGroupTest, PauseWakesPausableWaitersOnly) {
  RepeatedWaitGroup wg;
  wg.Add(1);
  auto pausable = std::async(std::launch::async, [&] { return wg.WaitUnlessPaused(Context::Background()); });
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto plain = std::async(std::launch::async, [&, ctx = ctx] { return wg.Wait(ctx); });
  // A pausable waiter that starts after this sees the paused flag; one already waiting is woken by
  // the event. Both give true.
  wg.Pause();
  ASSERT_EQ(pausable.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(pausable.get(), std::make_pair(true, base::Error()));

  // Paused and busy: answered at once. Plain waits still wait for idle.
  EXPECT_EQ(wg.WaitUnlessPaused(Context::Background()), std::make_pair(true, base::Error()));
  EXPECT_TRUE(Busy(wg));
  // The pausable wait above made no pause event, as the group was already paused, so this call has
  // nothing to set.
  wg.Pause();  // again: harmless

  wg.Resume();
  wg.Done();
  ASSERT_EQ(plain.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(plain.get().ok());
  // Resume cleared the flag and Done brought the count to 0, so the wait reports neither a pause
  // nor an error.
  EXPECT_EQ(wg.WaitUnlessPaused(Context::Background()), std::make_pair(false, base::Error()));
  cancel();
}

TEST(RepeatedWaitGroupTest, PausableWaitSeesIdle) {
  RepeatedWaitGroup wg;
  wg.Add(1);
  auto waiter = std::async(std::launch::async, [&] { return wg.WaitUnlessPaused(Context::Background()); });
  wg.Done();
  ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::make_pair(false, base::Error()));
}

TEST(RepeatedWaitGroupDeathTest, ProgrammingErrorsStop) {
  EXPECT_DEATH(
      {
        RepeatedWaitGroup wg;
        wg.Add(-1);
      },
      "RepeatedWaitGroup count would be negative");
  // 1 + INT64_MIN still fits in 64 bits, so it is the check for a negative count that stops this
  // one, not the overflow check.
  EXPECT_DEATH(
      {
        RepeatedWaitGroup wg;
        wg.Add(1);
        wg.Add(INT64_MIN);
      },
      "RepeatedWaitGroup count would be negative");
  EXPECT_DEATH(
      {
        RepeatedWaitGroup wg;
        wg.Add(INT64_MAX);
        wg.Add(1);
      },
      "RepeatedWaitGroup count would overflow");
  EXPECT_DEATH(
      {
        // A pausable wait on a running group leaves a pause signal behind.
        RepeatedWaitGroup wg;
        wg.Add(1);
        (void)wg.WaitUnlessPaused(Canceled());
        wg.Resume();
      },
      "Non-nil pauseCh on resume!");
}

// Workers go busy and idle over and over while waiters wait; a lost wake-up
// leaves a waiter stuck after the last worker finished.
TEST(RepeatedWaitGroupTest, NoLostWakeUpsUnderStress) {
  // Of the 16 threads, the 8 even ones are workers; 1, 5, 9 and 13 use Wait, and 3, 7, 11 and 15
  // use WaitUnlessPaused.
  RepeatedWaitGroup wg;
  constexpr int kThreads = 16;
  constexpr int kRounds = 2000;
  std::vector<std::future<bool>> threads;
  for (int t = 0; t < kThreads; ++t) {
    if (t % 2 == 0) {
      threads.push_back(std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
          wg.Add(1);
          // Yielding while the count is raised gives waiters a chance to find the group busy and
          // really block.
          std::this_thread::yield();
          wg.Done();
        }
        return true;
      }));
    } else {
      threads.push_back(std::async(std::launch::async, [&, t] {
        for (int i = 0; i < kRounds; ++i) {
          bool ok = t % 4 == 1 ? wg.Wait(Context::Background()).ok()
                               : !wg.WaitUnlessPaused(Context::Background()).second;
          if (!ok) return false;
        }
        return true;
      }));
    }
  }
  for (auto& thread : threads) {
    ASSERT_EQ(thread.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(thread.get());
  }
  // Every Add was matched by a Done, so the count must be back at 0.
  EXPECT_FALSE(Busy(wg));
}

}  // namespace
}  // namespace tarnsync
