/*
 * Drives mounter through scripted library entry points, so that failures, pauses and removals can
 * be counted without a Dokan loop or real waiting. The globals are the script: a test sets them
 * before it calls Mount, the fake loop and the fake removal use them up or count in them, and the
 * test compares them afterwards. The occupied case also puts real kernel mounts at the path,
 * because the check for what stands there looks at the path itself.
 */
#include "libdokan/mounter.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "dokan/library.h"
#include "libdokan/mount_point_use.h"
#include "libfs/testing/recording_log.h"
#include "platform/dokan1/dokan.h"
#include "platform/dokan1/testing/dead_mount.h"

namespace libdokan {
namespace {

// The library's loop fails this many times, then mounts and returns at once.
std::atomic<int> g_failures_left{0};
std::atomic<int> g_removals{0};

// Stands in for the library's main loop. fetch_sub gives the value before the decrement, so with 2
// failures the calls see 2, 1 and 0, and the third one mounts. Returning 0 right after Mounted
// ends the loop, which lets the tests call BlockTillDone without an unmount.
int ScriptedMain(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* ops) {
  if (g_failures_left.fetch_sub(1) > 0) return -6;
  DOKAN_FILE_INFO fi{};
  fi.DokanOptions = options;
  (void)ops->Mounted(&fi);  // always succeeds
  return 0;
}
std::atomic<int32_t> g_remove_result{1};
// Counts the call and gives the scripted answer, but unmounts nothing: a real mount at the path is
// still there afterwards.
int32_t CountingRemove(const char16_t*) { return ++g_removals, g_remove_result.load(); }

TEST(MounterTest, RetriesWithDoublingPauses) {
  struct Case {
    const char* name;
    bool force;
    int failures;
    bool want_ok;
    int want_logged;             // error lines, i=8 upwards
    base::Duration want_paused;  // in all
    int want_removals;
  };
  const base::Duration ms = base::kMillisecond;
  // Two failures pause 800 + 1600 = 2400 ms. Six failures pause 800 + 1600 + 3200 + 6400 + 12800 =
  // 24800 ms, as the last one returns without a pause. Force mode takes each pause twice, 49600
  // ms, with one removal between the two halves, hence 5.
  const Case cases[] = {
      {"mounts at once", false, 0, true, 0, ms * 0, 0},
      {"mounts on the third attempt", false, 2, true, 2, ms * 2400, 0},
      {"six failures", false, 6, false, 5, ms * 24800, 0},
      {"six failures forced", true, 6, false, 5, ms * 49600, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dokan::SetEntryPointsForTesting({CountingRemove, nullptr, ScriptedMain});
    g_failures_left = c.failures;
    g_removals = 0;
    libfs::testing::RecordingLog log;
    base::Duration paused;
    StartOptions options;
    // Nothing may be mounted at this path, or the first failure would end Mount with
    // MountPointInUseError in place of a retry.
    options.DokanConfig = dokan::Config{"/mnt/t", nullptr, 0x80, ""};
    options.ForceMount = c.force;
    // The sleeper adds up the pauses and returns at once, so the cases that stand for up to 49.6 s
    // take no such time.
    mounter m(options, log.log, [&](base::Duration d) { paused = paused + d; });
    const base::Error err = m.Mount();
    EXPECT_EQ(err.ok(), c.want_ok) << err.Message();
    if (!c.want_ok) {
      EXPECT_EQ(err.Message(), "Dokan failed: code=-6 \"Mount point error\"");
    }
    EXPECT_EQ(m.handle() != nullptr, c.want_ok);
    EXPECT_EQ(paused, c.want_paused);
    EXPECT_EQ(g_removals.load(), c.want_removals);
    int logged = 0;
    // Steps through the same values as the delay in Mount, which is the number the log line prints
    // as i.
    for (int i = 8; i <= 128; i *= 2) {
      logged += log.sink->Count("Failed to mount dokan filesystem (i=" + std::to_string(i) + ")");
    }
    EXPECT_EQ(logged, c.want_logged);
    if (m.handle() != nullptr) {
      EXPECT_TRUE(m.handle()->BlockTillDone().ok());
    }
  }
  dokan::SetEntryPointsForTesting({});
}

// A mount point that something occupies gets no retries: the stale mount of
// a dead run (the library removes only its own) goes and the mount follows
// at once; anything else ends the mount at once, in either mode.
TEST(MounterTest, OccupiedMountPointIsClearedOrEndsAtOnce) {
  if (geteuid() != 0 || access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "mounting needs root and /dev/fuse";
  enum What { kDeadFuse, kTmpfs };
  struct Case {
    const char* name;
    What what;
    bool force;
    int failures;
    int32_t remove_result;  // the library's answer: 1 when it removed a mount of its own
    bool want_ok;
    int want_removals;
  };
  // In the first row the attempt after the removal succeeds. In the second it fails again, and
  // since CountingRemove left the dead mount standing, it looks like one that came back: Mount
  // ends after one removal. With the answer 0 the removal is tried once and fails. The tmpfs rows
  // never reach a removal, as the mount there is live.
  const Case cases[] = {
      {"the stale mount of a dead run goes", kDeadFuse, false, 1, 1, true, 1},
      {"a stale mount that comes back goes once", kDeadFuse, false, 6, 1, false, 1},
      {"a dead mount the library did not make ends it", kDeadFuse, false, 6, 0, false, 1},
      {"a live file system ends it", kTmpfs, false, 6, 1, false, 0},
      {"a live file system ends it in force mode too", kTmpfs, true, 6, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/mounter-occupied-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const bool occupied = c.what == kDeadFuse ? dokan1::testing::MountDeadFuse(dir, "dokan1")
                                              : mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
    ASSERT_TRUE(occupied);
    dokan::SetEntryPointsForTesting({CountingRemove, nullptr, ScriptedMain});
    g_failures_left = c.failures;
    g_removals = 0;
    g_remove_result = c.remove_result;
    libfs::testing::RecordingLog log;
    base::Duration paused;
    StartOptions options;
    options.DokanConfig = dokan::Config{dir, nullptr, 0x80, ""};
    options.ForceMount = c.force;
    mounter m(options, log.log, [&](base::Duration d) { paused = paused + d; });
    const base::Error err = m.Mount();
    EXPECT_EQ(err.ok(), c.want_ok) << err.Message();
    if (!c.want_ok) {
      EXPECT_TRUE(base::causeIs<MountPointInUseError>(err)) << err.Message();
      EXPECT_NE(err.Message().find("cannot mount at " + dir + ":"), std::string::npos) << err.Message();
      EXPECT_NE(err.Message().find("fusermount3 -u " + dir), std::string::npos) << err.Message();
    }
    // The warning follows a successful removal, so the answer 0 leaves a counted call but no line.
    EXPECT_EQ(log.sink->Count("Removed the stale mount at " + dir), c.remove_result == 1 ? c.want_removals : 0);
    // Mount calls clearMountPoint before it logs or sleeps, so neither happens in these cases.
    EXPECT_EQ(log.sink->Count("Failed to mount dokan filesystem"), 0);
    EXPECT_EQ(paused, base::Duration());
    EXPECT_EQ(g_removals.load(), c.want_removals);
    if (m.handle() != nullptr) {
      EXPECT_TRUE(m.handle()->BlockTillDone().ok());
    }
    // The real mount outlasts the fake removal and must go first, because rmdir fails on a folder
    // that is a mount point.
    umount2(dir.c_str(), MNT_DETACH);
    rmdir(dir.c_str());
  }
  dokan::SetEntryPointsForTesting({});
  g_remove_result = 1;
}

TEST(MounterTest, InterrupterUnmountsTheMount) {
  dokan::SetEntryPointsForTesting({CountingRemove, nullptr, ScriptedMain});
  g_failures_left = 0;
  g_removals = 0;
  libfs::testing::RecordingLog log;
  StartOptions options;
  options.DokanConfig = dokan::Config{"/mnt/t", nullptr, 0x80, ""};
  auto m = std::make_shared<mounter>(options, log.log, [](base::Duration) {});
  libfs::MountInterrupter mi(log.log);
  ASSERT_TRUE(mi.MountAndSetUnmount(m).ok());
  mi.Done();
  // The first attempt succeeds, so Mount itself removes nothing and the one call comes from
  // closing the handle.
  EXPECT_EQ(g_removals.load(), 1);
  EXPECT_TRUE(mi.Wait(base::Context::Background()).ok());
  dokan::SetEntryPointsForTesting({});
}

}  // namespace
}  // namespace libdokan
