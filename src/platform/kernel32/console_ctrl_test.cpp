/*
 * Checks that generated events and real signals reach the handlers newest first, and that handlers
 * can be removed. Three are stacked: Passes declines, Newest records the event and wakes the test,
 * and First counts calls that should not come. Handlers run on another thread, so the test waits
 * on an event before it reads the result.
 */
#include "platform/kernel32/console_ctrl.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>

#include "base/event.h"

namespace kernel32 {
namespace {

std::atomic<int> g_last{-1};
std::atomic<int> g_first_calls{0};
base::Event* g_seen = nullptr;

BOOL First(DWORD) {
  ++g_first_calls;
  return 1;
}
BOOL Newest(DWORD event) {
  // Stored before Set, so the value is in place when the waiting test wakes.
  g_last = static_cast<int>(event);
  g_seen->Set();
  return 1;  // handled: First is not asked
}
// Added last and so asked first; its 0 sends the event on to Newest.
BOOL Passes(DWORD) { return 0; }

TEST(ConsoleCtrlTest, EventsAndSignalsReachTheNewestHandlerFirst) {
  ASSERT_TRUE(SetConsoleCtrlHandler(First, 1));
  ASSERT_TRUE(SetConsoleCtrlHandler(Newest, 1));
  ASSERT_TRUE(SetConsoleCtrlHandler(Passes, 1));
  struct Case {
    std::function<bool()> raise;
    int want;
  } cases[] = {
      {[] { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }, 0},
      {[] { return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != 0; }, 1},
      {[] { return raise(SIGINT) == 0; }, 0},
      {[] { return raise(SIGTERM) == 0; }, 2},
  };
  for (const Case& c : cases) {
    // A new event for each case, so a wake-up from an earlier case cannot end this wait.
    base::Event seen;
    g_seen = &seen;
    ASSERT_TRUE(c.raise());
    ASSERT_TRUE(seen.WaitFor(base::kSecond * 30));
    EXPECT_EQ(g_last.load(), c.want);
  }
  EXPECT_EQ(g_first_calls.load(), 0);
  EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_CLOSE_EVENT, 0)) << "only Ctrl+C and Ctrl+Break can be raised";

  EXPECT_TRUE(SetConsoleCtrlHandler(Newest, 0));
  EXPECT_FALSE(SetConsoleCtrlHandler(Newest, 0)) << "no longer there";
  EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, 1));
  EXPECT_TRUE(SetConsoleCtrlHandler(Passes, 0));
  EXPECT_TRUE(SetConsoleCtrlHandler(First, 0));
}

}  // namespace
}  // namespace kernel32
