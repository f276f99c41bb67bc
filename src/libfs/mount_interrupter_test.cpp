/*
 * Checks the interrupter against a mounter that counts its calls and returns preset errors. A
 * table covers the orders of mounting and interrupting with their failures; two further tests
 * cover who keeps the mounter alive and when waiting ends.
 */
#include "libfs/mount_interrupter.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "libfs/testing/recording_log.h"

namespace libfs {
namespace {

class CountingMounter : public Mounter {
 public:
  base::Error Mount() override {
    ++mounts;
    return mount_err;
  }
  base::Error Unmount() override {
    ++unmounts;
    return unmount_err;
  }
  base::Error mount_err, unmount_err;
  int mounts = 0, unmounts = 0;
};

TEST(MountInterrupterTest, Cases) {
  struct Case {
    const char* name;
    bool done_first;
    base::Error mount_err, unmount_err;
    int want_mounts, want_unmounts;
    std::string want_err;
    const char* want_log;
  };
  // Rows two and three expect no unmount for different reasons: in one Mount ran and failed, so
  // mounts is 1; in the other Done came first and Mount was not reached, so it is 0.
  const Case cases[] = {
      {"armed then interrupted", false, {}, {}, 1, 1, "", "Mounting the filesystem was a success"},
      {"failed mount stays open", false, base::NewError("no"), {}, 1, 0, "no",
       "Mounting the filesystem failed: no"},
      {"interrupt before mounting", true, {}, {}, 0, 0, "MountInterrupter already done", nullptr},
      {"failed unmount still finishes", false, {}, base::NewError("busy"), 1, 1, "",
       "Mount interrupter callback failed: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingLog log;
    MountInterrupter mi(log.log);
    auto m = std::make_shared<CountingMounter>();
    m->mount_err = c.mount_err;
    m->unmount_err = c.unmount_err;
    if (c.done_first) mi.Done();
    EXPECT_EQ(mi.MountAndSetUnmount(m).Message(), c.want_err);
    mi.Done();
    mi.Done();  // later calls do nothing
    // Wait succeeds even when the unmount failed: that error goes to the log, not to the waiter.
    EXPECT_TRUE(mi.Wait(base::Context::Background()).ok());
    EXPECT_EQ(m->mounts, c.want_mounts);
    EXPECT_EQ(m->unmounts, c.want_unmounts);
    if (c.want_log) {
      EXPECT_EQ(log.sink->Count(c.want_log), 1);
    }
  }
}

// The caller may stop waiting on the mount, and drop its mounter, before the
// interrupt comes: the unmount still runs on the mounter.
TEST(MountInterrupterTest, KeepsTheMounterUntilDone) {
  testing::RecordingLog log;
  MountInterrupter mi(log.log);
  auto m = std::make_shared<CountingMounter>();
  std::weak_ptr<CountingMounter> kept = m;
  // The exchange empties m, so from here the mounter lives only through the interrupter's stored
  // function.
  ASSERT_TRUE(mi.MountAndSetUnmount(std::exchange(m, nullptr)).ok());
  ASSERT_FALSE(kept.expired());
  mi.Done();
  // Done keeps the stored function, so the mounter can still be locked and read.
  EXPECT_EQ(kept.lock()->unmounts, 1);
}

TEST(MountInterrupterTest, WaitBlocksUntilDone) {
  testing::RecordingLog log;
  MountInterrupter mi(log.log);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  EXPECT_EQ(mi.Wait(ctx), base::ContextCanceled());
  // Done may run before or after Wait begins; the event stays set, so both orders pass.
  std::thread t([&] { mi.Done(); });
  EXPECT_TRUE(mi.Wait(base::Context::Background()).ok());
  t.join();
}

}  // namespace
}  // namespace libfs
