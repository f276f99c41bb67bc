#include "libtarn/locks/block_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/duration.h"
#include "base/event.h"

namespace libtarn {
namespace {

constexpr base::Duration kGenerous = base::kSecond * 30;

TEST(FboMutexLevelTest, NamesEveryLevel) {
  const struct {
    mutexLevel level;
    const char* name;
  } cases[] = {
      {1, "mdWriterLock"}, {2, "headLock"}, {3, "blockLock"}, {0, "Invalid fboMutexLevel 0"},
      {4, "Invalid fboMutexLevel 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(fboMutexLevelToString(c.level), c.name) << c.level;
}

TEST(BlockLockTest, LockedFlagFollowsTheExclusiveHold) {
  blockLock lock;
  lockState lState = makeFboLockState();
  EXPECT_FALSE(lock.locked());
  lock.Lock(&lState);
  EXPECT_TRUE(lock.locked());
  lock.AssertLocked(&lState);
  lock.Unlock(&lState);
  EXPECT_FALSE(lock.locked());
  lock.RLock(&lState);
  EXPECT_FALSE(lock.locked());
  lock.AssertRLocked(&lState);
  lock.RUnlock(&lState);
  lock.AssertUnlocked(&lState);
}

TEST(BlockLockTest, SharedHoldIsReleasedForTheCallAndTakenBack) {
  blockLock lock;
  lockState reader = makeFboLockState();
  lock.RLock(&reader);
  base::Event writerIn;
  bool ran = false;
  lock.DoRUnlockedIfPossible(&reader, [&](lockState* s) {
    EXPECT_EQ(s, &reader);
    lock.AssertUnlocked(s);
    std::thread writer([&] {
      lockState w = makeFboLockState();
      lock.Lock(&w);
      writerIn.Set();
      lock.Unlock(&w);
    });
    EXPECT_TRUE(writerIn.WaitFor(kGenerous));
    writer.join();
    ran = true;
  });
  EXPECT_TRUE(ran);
  lock.AssertRLocked(&reader);
  lock.RUnlock(&reader);
}

TEST(BlockLockTest, ExclusiveHoldIsKeptForTheCall) {
  blockLock lock;
  lockState lState = makeFboLockState();
  lock.Lock(&lState);
  bool ran = false;
  lock.DoRUnlockedIfPossible(&lState, [&](lockState* s) {
    lock.AssertLocked(s);
    EXPECT_TRUE(lock.locked());
    ran = true;
  });
  EXPECT_TRUE(ran);
  lock.AssertLocked(&lState);
  lock.Unlock(&lState);
}

TEST(BlockLockDeathTest, LevelOrderUsesTheEngineNames) {
  EXPECT_DEATH(
      {
        blockLock block;
        leveledRWMutex head(fboHead);
        lockState lState = makeFboLockState();
        block.RLock(&lState);
        head.RLock(&lState);
      },
      "level violation: headLock RLocked after blockLock RLocked");
}

}  // namespace
}  // namespace libtarn
