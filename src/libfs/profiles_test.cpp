/*
 * Covers the registry with made-up writers and a fake clock, then the process's real profiles with
 * threads parked at a known place. ParkedForTheProfile signals that it has started and stays on
 * the stack until released, so a profile read in between can show its frame. The events are passed
 * by value and still connect the threads, so the tests rely on copies sharing one state. The
 * parking tests read the profile, release the thread, and then check the text.
 */
#include "libfs/profiles.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/event.h"
#include "base/executor.h"

namespace libfs {
namespace {

// Waits on the stack of a thread of its own until released.
[[gnu::noinline]] void ParkedForTheProfile(base::Event parked, base::Event release) {
  parked.Set();
  (void)release.Wait(base::Context::Background());
  asm volatile("");  // keeps this frame on the stack through the wait
}

TEST(ProfilesTest, NamePattern) {
  // The pattern allows zero characters, so the empty name passes.
  for (const char* ok : {"heap", "threads", "a_b", "A9", ""}) EXPECT_TRUE(IsSupportedProfileName(ok)) << ok;
  for (const char* bad : {"a.b", "a-b", "a b", "a/b", "ä"}) EXPECT_FALSE(IsSupportedProfileName(bad)) << bad;
}

TEST(ProfilesTest, KnownSupportedNamesOnlyAndEachReadIsFresh) {
  base::FakeClock clock(base::Time::FromUnix(100));
  Profiler p;
  int reads = 0;
  // Each call bumps reads and appends the detail given to Add, so the first read gives 1@2 and the
  // second 2@2.
  p.Add("count", 2, [&](int detail) -> base::Result<std::string> { return std::to_string(++reads) + "@" + std::to_string(detail); });
  p.Add("a.b", 1, [](int) -> base::Result<std::string> { return std::string("dotted"); });
  p.Add("broken", 1, [](int) -> base::Result<std::string> { return base::NewError("cannot write"); });
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"count", "a.b", "broken"}));
  // Added and listed by Names, yet refused because of the dot.
  EXPECT_FALSE(p.ProfileGet("a.b", clock));
  EXPECT_FALSE(p.ProfileGet("unknown", clock));
  std::optional<ReadFunc> read = p.ProfileGet("count", clock);
  ASSERT_TRUE(read);
  const base::Context ctx = base::Context::Background();
  EXPECT_EQ((*read)(ctx).data, "1@2");
  clock.Advance(base::kSecond);
  Content second = (*read)(ctx);
  EXPECT_EQ(second.data, "2@2");
  // The clock started at 100 and advanced one second: the time is taken at the read, not at
  // ProfileGet.
  EXPECT_EQ(second.mtime, base::Time::FromUnix(101));
  // A failing writer is still found; its error appears when the content is read.
  EXPECT_EQ((*p.ProfileGet("broken", clock))(ctx).err.Message(), "cannot write");
}

TEST(ProfilesTest, TheProcessProfilerWritesTheHeapAndTheThreads) {
  Profiler& p = ProcessProfiler();
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"heap", "threads", "tasks"}));
  const base::Context ctx = base::Context::Background();
  Content heap = (*p.ProfileGet("heap", base::SystemClock()))(ctx);
  ASSERT_TRUE(heap.err.ok());
  EXPECT_NE(heap.data.find("<malloc"), std::string::npos);
  Content threads = (*p.ProfileGet("threads", base::SystemClock()))(ctx);
  ASSERT_TRUE(threads.err.ok());
  EXPECT_EQ(threads.data.rfind("threads: ", 0), 0u) << threads.data;
  // Linux names the main thread after the executable, so this holds for a test binary whose name
  // starts with libfs_test.
  EXPECT_NE(threads.data.find("libfs_test"), std::string::npos) << threads.data;
}

// At its detail level the threads profile shows every thread's stack, the
// other threads' as well as the reader's own.
TEST(ProfilesTest, TheThreadsProfileShowsEachThreadsStack) {
  base::Event parked, release;
  std::thread other(ParkedForTheProfile, parked, release);
  // Without this wait the profile could be read before the thread has reached the parked frame.
  ASSERT_TRUE(parked.WaitFor(base::kSecond * 60));
  Content threads = (*ProcessProfiler().ProfileGet("threads", base::SystemClock()))(base::Context::Background());
  // Released and joined before the checks below, since a failed ASSERT returns and destroying a
  // joinable thread terminates the process.
  release.Set();
  other.join();
  ASSERT_TRUE(threads.err.ok()) << threads.err.Message();
  EXPECT_NE(threads.data.find("    libfs::(anonymous namespace).ParkedForTheProfile\n"), std::string::npos)
      << threads.data;
  EXPECT_NE(threads.data.find("TheThreadsProfileShowsEachThreadsStack"), std::string::npos) << threads.data;
  EXPECT_EQ(threads.data.find("did not answer"), std::string::npos) << threads.data;
}

// A thread that blocks the signal, as a sanitizer's own threads do, could
// never answer: the profile names it as such instead of asking it.
TEST(ProfilesTest, TheThreadsProfileNamesAThreadThatBlocksTheSignal) {
  base::Event parked, release;
  std::thread deaf([parked, release] {
    sigset_t all;
    sigfillset(&all);
    // The mask belongs to this thread alone and is set before parked is signalled, so it is in
    // force when the profile is read.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    ParkedForTheProfile(parked, release);
  });
  ASSERT_TRUE(parked.WaitFor(base::kSecond * 60));
  Content threads = (*ProcessProfiler().ProfileGet("threads", base::SystemClock()))(base::Context::Background());
  release.Set();
  deaf.join();
  ASSERT_TRUE(threads.err.ok()) << threads.err.Message();
  EXPECT_NE(threads.data.find("    (no stack: the thread blocks the signal)\n"), std::string::npos) << threads.data;
  EXPECT_EQ(threads.data.find("did not answer"), std::string::npos) << threads.data;
}

// A task with a type of its own that parks until released.
struct ProfiledTask {
  base::Event parked, release;
  void operator()() const { ParkedForTheProfile(parked, release); }
};

// The tasks profile names each running task by its type, with its stack.
TEST(ProfilesTest, TheTasksProfileShowsTheExecutorsRunningTasks) {
  base::Executor executor;
  ProfiledTask task;
  ASSERT_TRUE(executor.Submit(task));
  ASSERT_TRUE(task.parked.WaitFor(base::kSecond * 60));
  Content tasks = (*ProcessProfiler().ProfileGet("tasks", base::SystemClock()))(base::Context::Background());
  task.release.Set();
  ASSERT_TRUE(executor.WaitIdle(base::kSecond * 60));
  ASSERT_TRUE(tasks.err.ok()) << tasks.err.Message();
  EXPECT_EQ(tasks.data.rfind("executors: ", 0), 0u) << tasks.data;
  // The two spaces after the line feed show that a running task's line follows this executor's
  // counts. The executor's number is left out, as other executors may be listed before it.
  EXPECT_NE(tasks.data.find(" 1 threads, 0 idle, 0 queued, 0 finished\n  "), std::string::npos) << tasks.data;
  EXPECT_NE(tasks.data.find(" libfs::(anonymous namespace)::ProfiledTask\n"), std::string::npos) << tasks.data;
  EXPECT_NE(tasks.data.find("    libfs::(anonymous namespace).ParkedForTheProfile\n"), std::string::npos)
      << "each task's stack follows it\n" << tasks.data;
}

}  // namespace
}  // namespace libfs
