// The three lock levels of a folder-branch engine and the block lock, the
// innermost of them. Every public engine operation makes its own lockState
// with fboMutexLevelToString and passes it down; the levels must be taken in
// increasing order: mdWriterLock, then headLock, then blockLock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "libtarn/locks/leveled_mutex.h"

namespace libtarn {

enum fboMutexLevel : mutexLevel {
  fboMDWriter = 1,
  fboHead = 2,
  fboBlock = 3,
};

// "mdWriterLock", "headLock", "blockLock", or "Invalid fboMutexLevel %d".
std::string fboMutexLevelToString(mutexLevel level);

// A fresh lock state naming the engine's levels.
inline lockState newFBOLockState() { return lockState(fboMutexLevelToString); }

// The block state's lock: a leveled read-write lock that knows whether it is
// held for writing, so that a read hold can be given up around a slow fetch.
class blockLock {
 public:
  explicit blockLock(std::shared_ptr<rwLocker> locker) : mu_(fboBlock, std::move(locker)) {}

  void Lock(lockState* lState);
  void Unlock(lockState* lState);
  void RLock(lockState* lState) { mu_.RLock(lState); }
  void RUnlock(lockState* lState) { mu_.RUnlock(lState); }
  void AssertLocked(lockState* lState) const { mu_.AssertLocked(lState); }
  void AssertRLocked(lockState* lState) const { mu_.AssertRLocked(lState); }
  void AssertAnyLocked(lockState* lState) const { mu_.AssertAnyLocked(lState); }

  // Under a read hold: releases it, runs `fn` and takes the read hold back
  // on every way out. Under a write hold: runs `fn` with the hold kept.
  void DoRUnlockedIfPossible(lockState* lState, const std::function<void(lockState*)>& fn);

 private:
  leveledRWMutex mu_;
  // True exactly while the lock is held for writing.
  std::atomic<bool> locked_{false};
};

}  // namespace libtarn
