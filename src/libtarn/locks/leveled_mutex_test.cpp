/*
 * Checks the leveled locks through their messages and through their effect on the wrapped lock.
 * Broken rules end the process, so those cases run as death tests over a table of setup and fail
 * steps, each with new locks and a new lock state. Other tests call doLock and doUnlock directly,
 * which return their errors instead of dying, and use small lockers that record calls or hold a
 * call open.
 */
#include "libtarn/locks/leveled_mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "base/event.h"
#include "base/format.h"

namespace libtarn {
namespace {

// Three adjacent levels are enough to hold 1 and 3 and then ask about 2 between them.
constexpr mutexLevel kMDWriter = 1;
constexpr mutexLevel kHead = 2;
constexpr mutexLevel kBlock = 3;

std::string LevelName(mutexLevel level) {
  switch (level) {
    case kMDWriter:
      return "mdWriterLock";
    case kHead:
      return "headLock";
    case kBlock:
      return "blockLock";
  }
  return base::Format("Invalid mutexLevel %d", level);
}

// A death-test pattern matching exactly `message` at the end of the fatal line.
std::string Exactly(const std::string& message) {
  // EXPECT_DEATH accepts a match anywhere in stderr, so the leading ": " and the closing newline
  // pin both ends; a message with extra words on either side doesn't pass.
  std::string out = ": ";
  for (char c : message) {
    // Characters with a meaning in regular expressions get a backslash, so "a.b" becomes "a\.b"
    // and the dot matches only a dot.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "\n";
}

// Built anew inside each death statement, so no case sees a hold left by another.
struct Locks {
  leveledMutex mdWriter{kMDWriter};
  leveledRWMutex head{kHead};
  leveledRWMutex block{kBlock};
};

using Step = std::function<void(Locks&, lockState*)>;

TEST(LeveledMutexDeathTest, EveryBrokenRuleNamesTheLocks) {
  struct Case {
    const char* name;
    // Must obey the lock rules. It runs inside the same death statement as fail, so a death here
    // is noticed only because its message differs from the expected one.
    Step setup;
    Step fail;
    std::string message;
  };
  const Case cases[] = {
      {"shared head after exclusive block",
       [](Locks& l, lockState* s) { l.block.Lock(s); }, [](Locks& l, lockState* s) { l.head.RLock(s); },
       "level violation: headLock RLocked after blockLock Locked"},
      {"shared after shared on one level",
       [](Locks& l, lockState* s) { l.head.RLock(s); }, [](Locks& l, lockState* s) { l.head.RLock(s); },
       "level violation: headLock RLocked after headLock RLocked"},
      {"exclusive after shared on one level",
       [](Locks& l, lockState* s) { l.head.RLock(s); }, [](Locks& l, lockState* s) { l.head.Lock(s); },
       "level violation: headLock Locked after headLock RLocked"},
      {"a plain mutex twice",
       [](Locks& l, lockState* s) { l.mdWriter.Lock(s); }, [](Locks& l, lockState* s) { l.mdWriter.Lock(s); },
       "level violation: mdWriterLock Locked after mdWriterLock Locked"},
      {"between two held levels",
       [](Locks& l, lockState* s) {
         // Holds 1 and 3, so level 2 is above the outer hold but below the inner one. The message
         // names blockLock because the check compares with the innermost entry.
         l.mdWriter.Lock(s);
         l.block.Lock(s);
       },
       [](Locks& l, lockState* s) { l.head.Lock(s); }, "level violation: headLock Locked after blockLock Locked"},
      {"exclusive release with nothing held", [](Locks&, lockState*) {},
       [](Locks& l, lockState* s) { l.head.Unlock(s); }, "headLock Unlocked while already unlocked"},
      {"shared release with nothing held", [](Locks&, lockState*) {},
       [](Locks& l, lockState* s) { l.head.RUnlock(s); }, "headLock RUnlocked while already unlocked"},
      {"shared release of an exclusive hold", [](Locks& l, lockState* s) { l.head.Lock(s); },
       [](Locks& l, lockState* s) { l.head.RUnlock(s); }, "RUnlock call for headLock doesn't match Lock call for headLock"},
      {"outer release under an inner hold",
       [](Locks& l, lockState* s) {
         // mdWriterLock really is held here, yet its release is refused because only the innermost
         // entry, blockLock, may go.
         l.mdWriter.Lock(s);
         l.block.Lock(s);
       },
       [](Locks& l, lockState* s) { l.mdWriter.Unlock(s); },
       "Unlock call for mdWriterLock doesn't match Lock call for blockLock"},
      {"exclusive assertion, not held", [](Locks&, lockState*) {},
       [](Locks& l, lockState* s) { l.head.AssertLocked(s); },
       "headLock unexpectedly not Locked; instead it is UnLocked"},
      {"exclusive assertion, held shared", [](Locks& l, lockState* s) { l.head.RLock(s); },
       [](Locks& l, lockState* s) { l.head.AssertLocked(s); },
       "headLock unexpectedly not Locked; instead it is RLocked"},
      {"shared assertion, held exclusively", [](Locks& l, lockState* s) { l.head.Lock(s); },
       [](Locks& l, lockState* s) { l.head.AssertRLocked(s); },
       "headLock unexpectedly not RLocked; instead it is Locked"},
      {"shared assertion, not held", [](Locks&, lockState*) {},
       [](Locks& l, lockState* s) { l.head.AssertRLocked(s); },
       "headLock unexpectedly not RLocked; instead it is UnLocked"},
      {"unlocked assertion, held shared", [](Locks& l, lockState* s) { l.head.RLock(s); },
       [](Locks& l, lockState* s) { l.head.AssertUnlocked(s); }, "headLock unexpectedly RLocked"},
      {"unlocked assertion on a plain mutex", [](Locks& l, lockState* s) { l.mdWriter.Lock(s); },
       [](Locks& l, lockState* s) { l.mdWriter.AssertUnlocked(s); }, "mdWriterLock unexpectedly Locked"},
      {"plain mutex assertion, not held", [](Locks&, lockState*) {},
       [](Locks& l, lockState* s) { l.mdWriter.AssertLocked(s); },
       "mdWriterLock unexpectedly not Locked; instead it is UnLocked"},
      {"any assertion, not held", [](Locks&, lockState*) {},
       [](Locks& l, lockState* s) { l.head.AssertAnyLocked(s); }, "headLock unexpectedly unlocked"},
      {"a level between two held ones reads as not held",
       [](Locks& l, lockState* s) {
         // The lookup for 2 passes entry 1 and stops at entry 3, which covers the early break in
         // getExclusionType.
         l.mdWriter.Lock(s);
         l.block.RLock(s);
       },
       [](Locks& l, lockState* s) { l.head.AssertAnyLocked(s); }, "headLock unexpectedly unlocked"},
      {"shared side seen as a leveledLocker",
       [](Locks& l, lockState* s) { l.block.Lock(s); }, [](Locks& l, lockState* s) { l.head.RLocker()->Lock(s); },
       "level violation: headLock RLocked after blockLock Locked"},
  };
  // This style starts the test binary again for each death statement instead of carrying on in a
  // bare fork, which matters once threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in a child process, so locks still held at the death don't affect this one. A
    // case also fails if its steps return without dying.
    EXPECT_DEATH(
        {
          Locks locks;
          lockState state(LevelName);
          c.setup(locks, &state);
          c.fail(locks, &state);
        },
        Exactly(c.message));
  }
}

TEST(LeveledMutexTest, TheEngineOrderPasses) {
  Locks locks;
  lockState state(LevelName);
  // Levels 1, 2 and 3 are taken in rising order, mixing exclusive and shared holds.
  locks.mdWriter.Lock(&state);
  locks.head.RLock(&state);
  locks.block.Lock(&state);
  // Outer holds can still be asserted under inner ones, since the lookup walks the stack from the
  // outermost entry.
  locks.mdWriter.AssertLocked(&state);
  locks.head.AssertRLocked(&state);
  locks.head.AssertAnyLocked(&state);
  locks.block.AssertLocked(&state);
  locks.block.AssertAnyLocked(&state);
  // Releases go innermost first; any other order would be fatal.
  locks.block.Unlock(&state);
  locks.block.AssertUnlocked(&state);
  locks.head.RUnlock(&state);
  locks.mdWriter.Unlock(&state);
  locks.mdWriter.AssertUnlocked(&state);
  EXPECT_TRUE(state.heldForTest().empty());

  // The shared side through RLocker takes and releases the shared hold.
  std::unique_ptr<leveledLocker> reader = locks.head.RLocker();
  // The reader wraps its own leveledRWMutex, but the record is keyed by level, so the assertion on
  // head sees this hold.
  reader->Lock(&state);
  locks.head.AssertRLocked(&state);
  reader->Unlock(&state);
  locks.head.AssertUnlocked(&state);
}

// A read-write lock that records what was asked of it.
class RecordingRWLocker : public rwLocker {
 public:
  void Lock() override { calls.push_back("Lock"); }
  void RLock() override { calls.push_back("RLock"); }
  // Not recorded itself: fetching the shared side leaves calls unchanged, so only real lock
  // operations show up.
  plainLocker& RLocker() override { return shared_; }
  void RUnlock() override { calls.push_back("RUnlock"); }
  void Unlock() override { calls.push_back("Unlock"); }

  std::vector<std::string> calls;

 private:
  class Shared : public plainLocker {
   public:
    explicit Shared(RecordingRWLocker& owner) : owner_(owner) {}
    // Goes through the owner, so a shared acquire is recorded as "RLock" and can be told apart
    // from an exclusive "Lock".
    void Lock() override { owner_.RLock(); }
    void Unlock() override { owner_.RUnlock(); }

   private:
    RecordingRWLocker& owner_;
  };
  Shared shared_{*this};
};

// Makes three refused calls while head and block are held, then shows that the recorded calls and
// the stack are as before and that the normal releases still work.
TEST(LeveledMutexTest, AFailedCallLeavesLockAndStackUnchanged) {
  auto rw = std::make_shared<RecordingRWLocker>();
  leveledRWMutex head(kHead, rw);
  // Has a real lock of its own, so its operations don't appear in rw->calls.
  leveledRWMutex block(kBlock);
  lockState state(LevelName);
  head.Lock(&state);
  block.RLock(&state);
  rwLocker& exclusive = *rw;

  // An outer release under an inner hold, and a release of the wrong kind.
  base::Error err = state.doUnlock(kHead, exclusionType::withExclusion, exclusive);
  ASSERT_TRUE(base::isType<mismatchedUnlockError>(err));
  EXPECT_FALSE(base::isType<levelViolationError>(err)) << "each record is known as itself only";
  EXPECT_EQ(err.Message(), "Unlock call for headLock doesn't match RLock call for blockLock");
  // The level matches the top entry, but the kind doesn't. The locker passed is head's, so if the
  // refusal came after the release, an extra "Unlock" would be recorded.
  err = state.doUnlock(kBlock, exclusionType::withExclusion, exclusive);
  EXPECT_EQ(err.Message(), "Unlock call for blockLock doesn't match RLock call for blockLock");
  // A level not above the innermost one is refused before the lock is touched.
  err = state.doLock(kHead, exclusionType::withSharedExclusion, rw->RLocker());
  // Level 2 is not above the held level 3, so the shared side is never locked.
  ASSERT_TRUE(base::isType<levelViolationError>(err));
  EXPECT_EQ(err.Message(), "level violation: headLock RLocked after blockLock RLocked");

  // Only the first head.Lock reached the lock; the three refusals added nothing.
  EXPECT_EQ(rw->calls, std::vector<std::string>{"Lock"});
  std::vector<exclusionState> held = state.heldForTest();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].level, kHead);
  EXPECT_EQ(held[0].type, exclusionType::withExclusion);
  EXPECT_EQ(held[1].level, kBlock);
  EXPECT_EQ(held[1].type, exclusionType::withSharedExclusion);
  // Both releases would be fatal if a refused call had changed the stack.
  block.RUnlock(&state);
  head.Unlock(&state);
  EXPECT_EQ(rw->calls, (std::vector<std::string>{"Lock", "Unlock"}));

  lockState empty(LevelName);
  // With an empty stack there is no entry to compare, so this gives a dangling unlock, not a
  // mismatch.
  err = empty.doUnlock(kHead, exclusionType::withSharedExclusion, exclusive);
  ASSERT_TRUE(base::isType<danglingUnlockError>(err));
  EXPECT_EQ(err.Message(), "headLock RUnlocked while already unlocked");
}

TEST(LeveledMutexTest, Prefixes) {
  EXPECT_EQ(prefix(exclusionType::nonExclusion), "Un");
  EXPECT_EQ(prefix(exclusionType::withExclusion), "");
  EXPECT_EQ(prefix(exclusionType::withSharedExclusion), "R");
  // The enum has int as its fixed underlying type, so casting 7 is well defined and reaches the
  // fallback after the switch.
  EXPECT_EQ(prefix(static_cast<exclusionType>(7)), "exclusionType{7}");
}

// A lock whose Lock reports that it was entered and then waits to be let go.
class GateLocker : public plainLocker {
 public:
  void Lock() override {
    entered.Set();
    // The limit lets the test end instead of hanging if nobody sets the event.
    release.WaitFor(base::kSecond * 30);
  }
  void Unlock() override {}

  base::Event entered;
  base::Event release;
};

TEST(LeveledMutexDeathTest, TwoTasksOnOneStateStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Waiting for entered ensures that the owner is inside doLock with the guard at 1, so the
  // exchange from 0 to 1 in getExclusionType fails. The release and join after it run only if the
  // second use goes uncaught, and then the statement finishes without dying and the test fails.
  EXPECT_DEATH(
      {
        lockState state(LevelName);
        GateLocker gate;
        std::thread owner([&] { (void)state.doLock(kHead, exclusionType::withExclusion, gate); });
        gate.entered.WaitFor(base::kSecond * 30);
        // The owner waits inside doLock; this second user is caught.
        (void)state.getExclusionType(kHead);
        gate.release.Set();
        owner.join();
      },
      Exactly("unexpected concurrent access"));
}

}  // namespace
}  // namespace libtarn
