/*
 * Drives the processor with events that hold an item in mid-run, so that a test decides what is
 * still queued when it waits or cancels. After a successful Wait the test thread may look at the
 * results, and counts of log messages show which path a dropped or empty item took.
 */
#include "libfs/fs_notifications.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/event.h"
#include "libfs/testing/recording_log.h"

namespace libfs {
namespace {

TEST(FSNotificationsTest, RunsInOrderAndWaitSeesThemAll) {
  testing::RecordingLog log;
  FSNotifications n(log.log);
  std::vector<int> ran;  // written by the processor only
  n.QueueNotification([&] { ran.push_back(0); });  // before the launch: dropped
  EXPECT_EQ(log.sink->Count("Ignoring notification, no available channel"), 1);
  n.LaunchProcessor(base::Context::Background());
  base::Event gate;
  // Holds the processor in the first item until the gate opens, so the next two queue up behind
  // it.
  n.QueueNotification([&] { EXPECT_TRUE(gate.WaitFor(std::chrono::seconds(60))); ran.push_back(1); });
  n.QueueNotification([&] { ran.push_back(2); });
  // An empty function is counted like the others, logged instead of called, and still lets Wait
  // return.
  n.QueueNotification(nullptr);
  gate.Set();
  ASSERT_TRUE(n.Wait(base::Context::Background()).ok());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(log.sink->Count("Got a bad notification function"), 1);
}

TEST(FSNotificationsTest, AChangeWithNothingToRunLeavesWaitingForWhatCameBefore) {
  testing::RecordingLog log;
  FSNotifications n(log.log);
  n.NoteChange();  // before the launch: dropped, as an item would be
  EXPECT_EQ(log.sink->Count("Ignoring notification, no available channel"), 1);
  n.LaunchProcessor(base::Context::Background());
  base::Event started, release;
  n.QueueNotification([&] {
    started.Set();
    EXPECT_TRUE(release.WaitFor(std::chrono::seconds(60)));
  });
  ASSERT_TRUE(started.WaitFor(std::chrono::seconds(60)));
  n.NoteChange();
  auto [canceled, cancel] = base::Context::Background().WithCancel();
  cancel();
  // The group's count is still 1 here, so this wait can end only with the canceled context's
  // error.
  EXPECT_FALSE(n.Wait(canceled).ok()) << "the earlier item still runs";
  release.Set();
  ASSERT_TRUE(n.Wait(base::Context::Background()).ok());
  EXPECT_EQ(log.sink->Count("Ignoring notification, no available channel"), 1);
}

TEST(FSNotificationsTest, StoppedProcessorThrowsAwayWhatIsLeft) {
  testing::RecordingLog log;
  FSNotifications n(log.log);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  n.LaunchProcessor(ctx);
  base::Event started, release;
  bool late_ran = false;
  n.QueueNotification([&] {
    started.Set();
    EXPECT_TRUE(release.WaitFor(std::chrono::seconds(60)));
  });
  n.QueueNotification([&] { late_ran = true; });
  ASSERT_TRUE(started.WaitFor(std::chrono::seconds(60)));
  // Canceled while the first item runs, so whether Receive or the later drain meets the second
  // item, it is discarded with the same message, once.
  cancel();
  release.Set();
  ASSERT_TRUE(n.Wait(base::Context::Background()).ok());
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(log.sink->Count("Throwing away notification after shutdown"), 1);
}

}  // namespace
}  // namespace libfs
