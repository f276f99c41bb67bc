// Leveled locks: locks that carry a level and must be taken in increasing
// level order. Who holds what is recorded, per operation, in a lockState that
// the operation creates at its entry and hands down by pointer to every
// function that takes or asserts a leveled lock. Every lock, unlock and
// assertion checks the record; a broken order, an unlock of anything but the
// innermost lock and a failed assertion are programming errors and end the
// process through base::Fatal with a message naming the locks.
//
//   leveledMutex mdWriterLock(1);
//   leveledRWMutex headLock(2);
//   lockState lState(levelName);
//   mdWriterLock.Lock(&lState);
//   headLock.RLock(&lState);
//   headLock.RUnlock(&lState);
//   mdWriterLock.Unlock(&lState);
//
// A lockState belongs to one task at a time; a second task touching it while
// the first is inside a call is caught ("unexpected concurrent access"). The
// check stays armed while a Lock waits, so a lockState must not be shared with
// a task that can run while its owner waits.
#pragma once

#include <absl/container/inlined_vector.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace libtarn {

// Lower levels are taken first (outer), higher ones later (inner).
using mutexLevel = int;

// How a level is held.
enum class exclusionType : int {
  nonExclusion = 0,
  withExclusion = 1,
  withSharedExclusion = 2,
};

// The word piece the messages put before "Locked" and "Unlocked": "Un", "" or
// "R"; "exclusionType{%d}" for any other value.
std::string prefix(exclusionType t);

struct exclusionState {
  mutexLevel level = 0;
  exclusionType type = exclusionType::nonExclusion;
};

// A plain lock as the checks see it.
class plainLocker {
 public:
  virtual ~plainLocker() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// Detects a second task inside a lockState's calls; it never waits.
class exclusiveLock {
 public:
  void lock();
  void unlock();

 private:
  std::atomic<uint32_t> v_{0};
};

class lockState {
 public:
  using LevelToString = std::function<std::string(mutexLevel)>;

  explicit lockState(LevelToString levelToString);
  lockState(const lockState&) = delete;
  lockState& operator=(const lockState&) = delete;

  // Takes `locker` and records the level, unless the level is not above the
  // innermost one held (a levelViolationError; the locker is not touched).
  base::Error doLock(mutexLevel level, exclusionType type, plainLocker& locker);
  // Releases `locker` and drops the record, unless nothing is held (a
  // danglingUnlockError) or the innermost record is another level or held
  // another way (a mismatchedUnlockError; the lock stays held and the record
  // unchanged).
  base::Error doUnlock(mutexLevel level, exclusionType type, plainLocker& locker);
  // How `level` is held; nonExclusion when it is not.
  exclusionType getExclusionType(mutexLevel level);

  const LevelToString& levelToString() const { return levelToString_; }
  // The held levels, outermost first; for tests.
  std::vector<exclusionState> heldForTest();

 private:
  LevelToString levelToString_;
  exclusiveLock exclusionStatesLock_;
  // An operation seldom nests more locks than this: their record stays in
  // the state, which each operation makes anew.
  absl::InlinedVector<exclusionState, 8> exclusionStates_;
};

// The side of a lock that takes a lockState: an exclusive lock, or the shared
// side of a leveledRWMutex.
class leveledLocker {
 public:
  virtual ~leveledLocker() = default;
  virtual void Lock(lockState* lState) = 0;
  virtual void Unlock(lockState* lState) = 0;
};

// The read-write lock a leveledRWMutex wraps; as a plain lock, its
// exclusive side.
class rwLocker : public plainLocker {
 public:
  virtual void RLock() = 0;
  // A plain lock whose Lock and Unlock take and release the shared side.
  virtual plainLocker& RLocker() = 0;
  virtual void RUnlock() = 0;
};

// rwLocker over base::RWMutex, which prefers writers.
std::shared_ptr<rwLocker> NewRWLocker();

class leveledMutex {
 public:
  explicit leveledMutex(mutexLevel level);

  void Lock(lockState* lState);
  void Unlock(lockState* lState);
  void AssertLocked(lockState* lState) const;
  void AssertUnlocked(lockState* lState) const;

  mutexLevel level() const { return level_; }

 private:
  class Plain;

  mutexLevel level_;
  std::shared_ptr<Plain> locker_;
};

class leveledRWMutex {
 public:
  explicit leveledRWMutex(mutexLevel level);
  leveledRWMutex(mutexLevel level, std::shared_ptr<rwLocker> locker);

  void Lock(lockState* lState);
  void Unlock(lockState* lState);
  void RLock(lockState* lState);
  void RUnlock(lockState* lState);
  void AssertLocked(lockState* lState) const;
  void AssertRLocked(lockState* lState) const;
  void AssertAnyLocked(lockState* lState) const;
  void AssertUnlocked(lockState* lState) const;
  // The shared side as a leveledLocker.
  std::unique_ptr<leveledLocker> RLocker() const;

  mutexLevel level() const { return level_; }

 private:
  mutexLevel level_;
  std::shared_ptr<rwLocker> rwLocker_;
};

// The shared side of a leveledRWMutex: Lock is RLock, Unlock is RUnlock.
class leveledRLocker : public leveledLocker {
 public:
  leveledRLocker(mutexLevel level, std::shared_ptr<rwLocker> locker) : mutex_(level, std::move(locker)) {}
  void Lock(lockState* lState) override { mutex_.RLock(lState); }
  void Unlock(lockState* lState) override { mutex_.RUnlock(lState); }

 private:
  leveledRWMutex mutex_;
};

// The records that the fatal assertions carry. Each names its levels with
// the lock state's naming function. The three bases only share fields.
class lockError : public base::ErrorBase {
 public:
  lockError(lockState::LevelToString levelToString, mutexLevel level)
      : levelToString(std::move(levelToString)), level(level) {}

  lockState::LevelToString levelToString;
  mutexLevel level;
};

class lockErrorWithType : public lockError {
 public:
  lockErrorWithType(lockState::LevelToString levelToString, mutexLevel level, exclusionType type)
      : lockError(std::move(levelToString), level), type(type) {}

  exclusionType type;
};

// Also holds the innermost entry held.
class lockErrorWithCurr : public lockErrorWithType {
 public:
  lockErrorWithCurr(lockState::LevelToString levelToString, mutexLevel level, exclusionType type,
                    exclusionState curr)
      : lockErrorWithType(std::move(levelToString), level, type), curr(curr) {}

  exclusionState curr;
};

class levelViolationError : public lockErrorWithCurr {
 public:
  using lockErrorWithCurr::lockErrorWithCurr;
  std::string Message() const override;
};

class danglingUnlockError : public lockErrorWithType {
 public:
  using lockErrorWithType::lockErrorWithType;
  std::string Message() const override;
};

class mismatchedUnlockError : public lockErrorWithCurr {
 public:
  using lockErrorWithCurr::lockErrorWithCurr;
  std::string Message() const override;
};

// `type` is the way the level is actually held.
class unexpectedExclusionError : public lockErrorWithType {
 public:
  using lockErrorWithType::lockErrorWithType;
  std::string Message() const override;
};

class unexpectedExclusionTypeError : public lockErrorWithType {
 public:
  // `type` is the way the level is actually held.
  unexpectedExclusionTypeError(lockState::LevelToString levelToString, mutexLevel level, exclusionType expected,
                               exclusionType type)
      : lockErrorWithType(std::move(levelToString), level, type), expectedExclusionType(expected) {}
  std::string Message() const override;

  exclusionType expectedExclusionType;
};

class unexpectedNonExclusionError : public lockError {
 public:
  using lockError::lockError;
  std::string Message() const override;
};

}  // namespace libtarn
