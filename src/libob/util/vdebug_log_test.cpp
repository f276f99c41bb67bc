/*
 * Tests four small utilities: the verbose-debug log, the table of named locks, the accumulating
 * timer and the log tags. Most checks read the recorded log text or a returned value; the lock
 * test also runs a second thread and follows the table's reference counts to know how far that
 * thread has come.
 */
#include "libob/util/vdebug_log.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/event.h"
#include "libob/util/lock_table.h"
#include "libob/util/log_tags.h"
#include "libob/util/simple_timer.h"
#include "libob/util/testing/fake_log_context.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

using testing::RecordingLogger;

TEST(VDebugLogTest, LevelsAndPrefix) {
  auto log = std::make_shared<RecordingLogger>();
  VDebugLog vdl(log);
  // A new log stands at VLog0, so a VLog1 line is dropped before it reaches the logger.
  vdl.Log(VLog1, "hidden %d", 1);
  EXPECT_TRUE(log->texts().empty());
  vdl.Configure("vlog2,dump-payload");
  EXPECT_EQ(vdl.level(), VLog2);
  EXPECT_TRUE(vdl.DumpPayload());
  EXPECT_FALSE(vdl.DumpSiteLoadUser());
  vdl.Log(VLog2, "shown %d", 2);
  vdl.Log(VLog3, "too deep");
  // Configure's own line comes first and has no prefix, since it goes straight to the logger.
  EXPECT_EQ(log->texts(), (std::vector<std::string>{"Setting Vdebug to \"vlog2,dump-payload\"", "{VDL:2} shown 2"}));
}

TEST(VDebugLogTest, Directives) {
  struct Case {
    const char* directives;
    VDebugLevel level;
    bool payload;
    std::vector<std::string> warnings;
  };
  // The space in the second case is part of the directive, as pieces are not trimmed, so it is
  // warned about and the switch stays off.
  const Case cases[] = {
      {"vlog3,vlog1", VLog1, false, {}},
      {"vlog1, dump-payload", VLog1, false, {"Ignoring Vdebug log directive: \" dump-payload\""}},
      {"dump-site-load-user", VLog0, false, {}},
      {"", VLog2, false, {}},  // empty text changes nothing
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<RecordingLogger>();
    VDebugLog vdl(log);
    // Starting from VLog2 tells a reset from no change: the switch-only case must fall to VLog0,
    // the empty one must stay at VLog2.
    vdl.Configure("vlog2");
    vdl.Configure(c.directives);
    EXPECT_EQ(vdl.level(), c.level) << c.directives;
    EXPECT_EQ(vdl.DumpPayload(), c.payload) << c.directives;
    EXPECT_EQ(log->texts(logger::Op::kWarning), c.warnings) << c.directives;
  }
}

TEST(LockTableTest, SecondCallerWaitsAndTheEntryGoesWithTheLast) {
  testing::FakeLogContext lctx;
  lctx.vdl_.Configure("vlog1");
  LockTable table;
  const base::Context ctx = base::Context::Background();
  NamedLock* first = table.AcquireOnName(ctx, lctx, "uid1");
  EXPECT_EQ(table.RefsForTest("uid1"), 1);

  base::Event second_holds;
  NamedLock* second = nullptr;
  std::thread waiter([&] {
    // A plain pointer is enough: the main thread reads it only after the event and the join.
    second = table.AcquireOnName(ctx, lctx, "uid1");
    second_holds.Set();
  });
  // The waiter counts once it has registered, before it holds the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (table.RefsForTest("uid1") < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(table.RefsForTest("uid1"), 2);
  // The first caller has not released yet, so the waiter can be registered but not past the lock.
  EXPECT_FALSE(second_holds.IsSet());
  // Another name is not held up.
  NamedLock* other = table.AcquireOnName(ctx, lctx, "uid2");
  other->Release(ctx);
  EXPECT_EQ(table.RefsForTest("uid2"), 0);

  first->Release(ctx);
  ASSERT_TRUE(second_holds.WaitFor(base::kSecond * 30));
  waiter.join();
  // The waiter's reference kept the entry alive through the first release, so both callers got one
  // NamedLock.
  EXPECT_EQ(second, first);  // the same lock
  EXPECT_EQ(table.RefsForTest("uid1"), 1);
  second->Release(ctx);
  EXPECT_EQ(table.RefsForTest("uid1"), 0);

  const auto texts = lctx.log_->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "+ LockTable.Lock(uid1)"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "{VDL:1} | LockTable.unref(uid1)"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "- LockTable.Unlock(uid1)"), 2);
}

TEST(SimpleTimerTest, StopAddsSinceTheSameStart) {
  base::FakeClock clock;
  SimpleTimer timer(clock);
  timer.Start();
  clock.Advance(base::kMillisecond * 2);
  timer.Start();  // already started: no change
  EXPECT_EQ(timer.Stop(), base::kMillisecond * 2);
  clock.Advance(base::kMillisecond);
  // The second Stop adds the 3 ms since the original start to the 2 ms already held: 2 + 3 = 5.
  EXPECT_EQ(timer.Stop(), base::kMillisecond * 5);
  timer.Reset();
  EXPECT_EQ(timer.GetTotal(), base::Duration());
  SimpleTimer never(clock);
  EXPECT_DEATH(never.Stop(), "SimpleTimer Stop\\(\\)'ed without being started");
}

TEST(LogTagsTest, WithLogTag) {
  base::Context ctx = WithLogTag(base::Context::Background(), "LU");
  const std::string first = LogTagsToString(&ctx);
  ASSERT_TRUE(first.starts_with("LU=")) << first;
  // Only the length of the value is checked, not the value: three characters for "LU=" and twelve
  // after it.
  EXPECT_EQ(first.size(), 3u + 12u);
  EXPECT_EQ(LogTagsToString(&(ctx = WithLogTag(ctx, "LU"))), first);  // the first value stays

  ctx = WithLogTag(ctx, "API");
  const std::string both = LogTagsToString(&ctx);
  EXPECT_NE(both.find("LU="), std::string::npos);
  EXPECT_NE(both.find("API="), std::string::npos);
  // The second tag adds one separator, four characters for "API=" and twelve for its value.
  EXPECT_EQ(both.size(), first.size() + 1 + 4 + 12);

  EXPECT_EQ(LogTagsToString(nullptr), "");
  const base::Context plain = base::Context::Background();
  EXPECT_EQ(LogTagsToString(&plain), "");
}

}  // namespace
}  // namespace libob
