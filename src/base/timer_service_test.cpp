#include "base/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/event.h"

namespace base {
namespace {

// The service's thread waits for the earliest timer; cancelling that timer must
// not leave the thread holding on to it.
TEST(TimerServiceTest, CancelTheTimerTheServiceWaitsFor) {
  TimerService& service = TimerService::Global();
  std::atomic<bool> ran = false;
  TimerService::TimerId far = service.After(kHour, [&] { ran = true; });
  Event fired;
  service.After(Duration(0), [fired] { fired.Set(); });
  ASSERT_TRUE(fired.WaitFor(kSecond * 60));  // the thread now waits for `far`
  EXPECT_TRUE(service.Cancel(far));
  EXPECT_FALSE(service.Cancel(far)) << "already cancelled";

  Event next;
  service.After(kMillisecond, [next] { next.Set(); });
  EXPECT_TRUE(next.WaitFor(kSecond * 60));
  EXPECT_FALSE(ran);
}

// A delay past the clock's range waits forever instead of overflowing.
TEST(TimerServiceTest, LongestDelayNeverFires) {
  TimerService& service = TimerService::Global();
  std::atomic<bool> ran = false;
  TimerService::TimerId never = service.After(Duration::Max(), [&] { ran = true; });
  Event soon;
  service.After(Duration(0), [soon] { soon.Set(); });
  ASSERT_TRUE(soon.WaitFor(kSecond * 60));
  EXPECT_TRUE(service.Cancel(never));
  EXPECT_FALSE(ran);
}

// A timer armed while the thread waits for an earlier one fires after it, and
// one armed earlier than what the thread waits for wakes it.
TEST(TimerServiceTest, LaterAndEarlierTimersBothFire) {
  TimerService& service = TimerService::Global();
  std::atomic<bool> ran = false;
  TimerService::TimerId far = service.After(kHour, [&] { ran = true; });
  Event earlier, later;
  service.After(kMillisecond * 5, [earlier] { earlier.Set(); });
  service.After(kMillisecond * 10, [later] { later.Set(); });
  EXPECT_TRUE(earlier.WaitFor(kSecond * 60));
  EXPECT_TRUE(later.WaitFor(kSecond * 60));
  EXPECT_TRUE(service.Cancel(far));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace base
