#include "ioutil/sync_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/nullable.h"
#include "ioutil/file_batch.h"
#include "ioutil/fs.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"

namespace ioutil {
namespace {

using testing::CallLog;
using testing::ScopedFileCalls;

class SyncGroupTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_FALSE(MkdirAll(Path("group/sub"), 0700));
    ASSERT_FALSE(MkdirAll(Path("outside"), 0700));
  }
  // Polls, with a timeout that only a failure reaches.
  static bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

// Below the group the replacements keep their order (write, then rename)
// but make no syncs; the group's sync makes all of them last by syncing the
// files and folders they wrote, not the whole file system, and a second sync
// with nothing new written makes none. Outside the group every replacement
// still lasts when it returns.
TEST_F(SyncGroupTest, WritesBelowTheRootLastWhenTheGroupSyncs) {
  SyncGroup group(Path("group"));
  CallLog log;
  ScopedFileCalls calls(log.calls());
  ASSERT_FALSE(WriteFile(Path("group/a"), base::AsBytes("a"), 0600));
  FileBatch batch;
  batch.Add(Path("group/sub/b"), base::AsBytes("b"), 0600);
  batch.Add(Path("group/c"), base::AsBytes("c"), 0600, FileBatch::Errors::kRecord, FileBatch::Order::kAfter);
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(log.Syncs(), 0u);
  EXPECT_EQ(log.Renamed(), (std::vector<std::string>{Path("group/a"), Path("group/sub/b"), Path("group/c")}));
  EXPECT_EQ(log.Unsettled().size(), 3u) << "nothing lasts before the group syncs";

  ASSERT_FALSE(group.Sync());
  EXPECT_EQ(log.FileSystemSyncs(), 0u);
  EXPECT_EQ(log.Synced(), (std::set<std::string>{Path("group/a"), Path("group/sub/b"), Path("group/c"), Path("group"),
                                                 Path("group/sub")}));
  EXPECT_TRUE(log.Unsettled().empty());
  const size_t syncs = log.Syncs();
  ASSERT_FALSE(group.Sync());
  EXPECT_EQ(log.Syncs(), syncs) << "nothing was written since";

  log.clear();
  ASSERT_FALSE(WriteFile(Path("outside/d"), base::AsBytes("d"), 0600));
  ASSERT_FALSE(WriteFile(Path("group-sibling"), base::AsBytes("e"), 0600));
  EXPECT_TRUE(log.Torn().empty());
  EXPECT_TRUE(log.Unsettled().empty());
  log.clear();
  ASSERT_FALSE(group.Sync());
  EXPECT_EQ(log.Syncs() + log.FileSystemSyncs(), 0u) << "writes outside the root are not the group's";
}

// Each change below the root is synced where it lasts: a new folder's name
// in its parent up to the root's own, a removal in its folder alone (what
// went needs no sync), files in a renamed folder under their new names, and
// a file written in place only with a sync that something else asked for.
TEST_F(SyncGroupTest, SyncsWhatEachChangeTouched) {
  const auto write = [this](const char* path) { ASSERT_FALSE(WriteFile(Path(path), base::AsBytes("x"), 0600)); };
  struct Case {
    const char* name;
    std::function<void()> before;  // synced before the change
    std::function<void()> change;
    bool always;  // synced with SyncAlways
    std::vector<std::string> synced;
  };
  const std::vector<Case> cases = {
      {"a new folder",
       [] {},
       [&] {
         ASSERT_FALSE(MkdirAll(Path("group/new/deep"), 0700));
         write("group/new/deep/f");
       },
       false,
       {"group", "group/new", "group/new/deep", "group/new/deep/f"}},
      {"a removal",
       [&] { write("group/sub/gone"); },
       [&] { ASSERT_FALSE(Remove(Path("group/sub/gone"))); },
       false,
       {"group/sub"}},
      {"a file written and removed",
       [] {},
       [&] {
         write("group/sub/brief");
         ASSERT_FALSE(Remove(Path("group/sub/brief")));
       },
       false,
       {"group/sub"}},
      {"a removed folder",
       [&] { write("group/sub/y"); },
       [&] { ASSERT_FALSE(RemoveAll(Path("group/sub"))); },
       false,
       {"group"}},
      {"a renamed folder",
       [] {},
       [&] {
         write("group/sub/x");
         ASSERT_FALSE(Rename(Path("group/sub"), Path("group/moved")));
       },
       false,
       {"group", "group/moved", "group/moved/x"}},
      {"a file written in place",
       [] {},
       [&] { ASSERT_FALSE(WriteInPlace(Path("group/record"), base::AsBytes("r"), 0600)); },
       false,
       {}},
      {"a new file written in place, at a stop",
       [] {},
       [&] { ASSERT_FALSE(WriteInPlace(Path("group/record"), base::AsBytes("r"), 0600)); },
       true,
       {"group", "group/record"}},
      {"a file rewritten in place, at a stop",
       [&] { write("group/record"); },
       [&] { ASSERT_FALSE(WriteInPlace(Path("group/record"), base::AsBytes("r"), 0600)); },
       true,
       {"group/record"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(RemoveAll(Path("group")));
    ASSERT_FALSE(MkdirAll(Path("group/sub"), 0700));
    SyncGroup group(Path("group"));
    c.before();
    ASSERT_FALSE(group.Sync());
    CallLog log;
    {
      ScopedFileCalls calls(log.calls());
      c.change();
      ASSERT_FALSE(c.always ? group.SyncAlways() : group.Sync());
    }
    std::set<std::string> want;
    for (const std::string& path : c.synced) want.insert(Path(path));
    EXPECT_EQ(log.Synced(), want);
    EXPECT_EQ(log.FileSystemSyncs(), 0u);
  }
}

// A root on a file system held in memory has nothing to write back: its
// sync, asked for or forced, makes no calls at all and reports success, and
// runs neither hook, whose records no power loss would leave to read; the
// writes it took count as lasting.
TEST_F(SyncGroupTest, ARootInMemoryHasNothingToSync) {
  struct Case {
    const char* name;
    bool always;
  };
  for (const Case& c : {Case{"sync", false}, Case{"forced sync", true}}) {
    SCOPED_TRACE(c.name);
    SyncGroup group(Path("group"));
    int hooks = 0;
    group.SetHooks([&] { ++hooks; }, [&] { ++hooks; });
    CallLog log;
    FileCalls inMemory = log.calls();
    inMemory.inMemory = [](const char*) { return true; };
    const FileCalls* saved = internal::SetCalls(&inMemory);
    EXPECT_FALSE(WriteFile(Path("group/sub/a"), base::AsBytes("a"), 0600));
    EXPECT_FALSE(c.always ? group.SyncAlways() : group.Sync());
    internal::SetCalls(saved);
    EXPECT_EQ(log.Syncs() + log.FileSystemSyncs(), 0u);
    EXPECT_EQ(hooks, 0);
    // Back on a disk, only what is written from now on needs a sync.
    ScopedFileCalls onDisk(log.calls());
    EXPECT_FALSE(group.Sync());
    EXPECT_EQ(hooks, 0) << "the writes the in-memory sync took asked for another";
  }
}

// More changes than the group keeps apart are synced with the root's whole
// file system, once; the changes after it are synced one by one again.
TEST_F(SyncGroupTest, ManyChangesSyncTheFileSystemOnce) {
  SyncGroup group(Path("group"));
  for (size_t i = 0; i <= SyncGroup::kMaxNoted; ++i) {
    ASSERT_FALSE(WriteInPlace(Path("group/sub/" + std::to_string(i)), base::AsBytes("x"), 0600));
  }
  CallLog log;
  ScopedFileCalls calls(log.calls());
  ASSERT_FALSE(group.SyncAlways());
  EXPECT_EQ(log.FileSystemSyncs(), 1u);
  EXPECT_EQ(log.Syncs(), 0u);

  ASSERT_FALSE(WriteFile(Path("group/sub/after"), base::AsBytes("x"), 0600));
  ASSERT_FALSE(group.Sync());
  EXPECT_EQ(log.FileSystemSyncs(), 1u);
  EXPECT_EQ(log.Synced(), (std::set<std::string>{Path("group/sub"), Path("group/sub/after")}));
}

// Callers that arrive while a sync runs wait for the next one and all ride
// on it: one sync for any number of them, each told of its failure.
TEST_F(SyncGroupTest, CallersArrivingDuringASyncShareTheNext) {
  SyncGroup group(Path("group"));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> syncs{0};
  std::atomic<bool> blocked{false};
  std::atomic<bool> fail_next{false};
  group.SetHooks([&] { syncs.fetch_add(1); }, nullptr);
  FileCalls held = SystemCalls();
  held.fsync = [&](int fd) {
    if (!blocked.exchange(true)) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return release; });
    }
    if (fail_next.exchange(false)) return (errno = EIO, -1);
    return ::fsync(fd);
  };
  ScopedFileCalls calls(held);

  ASSERT_FALSE(WriteFile(Path("group/first"), base::AsBytes("1"), 0600));
  std::thread first([&] { EXPECT_FALSE(group.Sync()); });
  // Under way: what it syncs is taken.
  ASSERT_TRUE(Eventually([&] { return blocked.load(); }));
  ASSERT_FALSE(WriteFile(Path("group/second"), base::AsBytes("2"), 0600));
  constexpr int kRiders = 8;
  std::vector<base::Error> answers(kRiders);
  std::vector<std::thread> riders;
  for (int i = 0; i < kRiders; ++i) riders.emplace_back([&, i] { answers[i] = group.Sync(); });
  ASSERT_TRUE(Eventually([&] { return group.waitingForTest() == kRiders; }));
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  for (std::thread& t : riders) t.join();
  EXPECT_EQ(syncs.load(), 2) << "the riders shared one sync";
  for (const base::Error& err : answers) EXPECT_FALSE(err) << err.Message();

  // A failed sync fails every caller that waited for it, and the next call
  // syncs again.
  ASSERT_FALSE(WriteFile(Path("group/third"), base::AsBytes("3"), 0600));
  fail_next = true;
  base::Error failed = group.Sync();
  EXPECT_EQ(failed.Message(), "sync " + Path("group") + ": Input/output error");
  EXPECT_FALSE(group.Sync());
  EXPECT_EQ(syncs.load(), 4);
}

// The hooks run around each sync of the root: `before` before it starts,
// `after` only once it succeeded. What `after` writes in place asks for no
// sync of its own, so a sync with nothing else new costs nothing; a stop
// that wants it to last too syncs once more whatever was written.
TEST_F(SyncGroupTest, HooksRunAroundEachSyncAndAfterOnlyOnceItSucceeded) {
  SyncGroup group(Path("group"));
  std::vector<std::string> steps;
  std::atomic<bool> fail{false};
  FileCalls held = SystemCalls();
  held.fsync = [&](int fd) {
    // One step for the sync of all the noted files and folders.
    if (steps.empty() || steps.back() != "sync") steps.push_back("sync");
    if (fail.load()) return (errno = EIO, -1);
    return ::fsync(fd);
  };
  ScopedFileCalls calls(held);
  group.SetHooks([&] { steps.push_back("before"); },
                 [&] {
                   steps.push_back("after");
                   ASSERT_FALSE(WriteInPlace(Path("group/record"), base::AsBytes("r"), 0600));
                 });

  ASSERT_FALSE(WriteFile(Path("group/a"), base::AsBytes("a"), 0600));
  ASSERT_FALSE(group.Sync());
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "sync", "after"}));
  ASSERT_FALSE(group.Sync());
  EXPECT_EQ(steps.size(), 3u) << "the record written after the sync asked for another";

  ASSERT_FALSE(WriteFile(Path("group/b"), base::AsBytes("b"), 0600));
  fail = true;
  EXPECT_TRUE(group.Sync());
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 3, steps.end()), (std::vector<std::string>{"before", "sync"}))
      << "a failed sync records nothing";

  fail = false;
  steps.clear();
  ASSERT_FALSE(group.Sync());
  ASSERT_FALSE(group.SyncAlways());
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "sync", "after", "before", "sync", "after"}));
}

}  // namespace
}  // namespace ioutil
