// blockLock: a folder's block lock, the innermost of the engine's levels. It
// remembers whether it is held exclusively, so that a block fetch made under
// a shared hold can let writers in while it waits on the network, while one
// made under the exclusive hold keeps it.
#pragma once

#include <atomic>
#include <functional>

#include "libtarn/locks/fbo_mutex_level.h"
#include "libtarn/locks/leveled_mutex.h"

namespace libtarn {

class blockLock {
 public:
  blockLock() : mu_(fboBlock) {}
  explicit blockLock(std::shared_ptr<rwLocker> locker) : mu_(fboBlock, std::move(locker)) {}
  blockLock(const blockLock&) = delete;
  blockLock& operator=(const blockLock&) = delete;

  void Lock(lockState* lState);
  void Unlock(lockState* lState);
  void RLock(lockState* lState) { mu_.RLock(lState); }
  void RUnlock(lockState* lState) { mu_.RUnlock(lState); }
  void AssertLocked(lockState* lState) const { mu_.AssertLocked(lState); }
  void AssertRLocked(lockState* lState) const { mu_.AssertRLocked(lState); }
  void AssertAnyLocked(lockState* lState) const { mu_.AssertAnyLocked(lState); }
  void AssertUnlocked(lockState* lState) const { mu_.AssertUnlocked(lState); }

  // Runs `fn` under the exclusive hold when the caller has it; otherwise
  // with the caller's shared hold released, taking it back on every way out.
  void DoRUnlockedIfPossible(lockState* lState, const std::function<void(lockState*)>& fn);

  bool locked() const { return locked_.load(); }

 private:
  leveledRWMutex mu_;
  std::atomic<bool> locked_{false};
};

// Holds a blockLock, shared or exclusive, until the end of the scope.
class blockLockHold {
 public:
  enum Mode { shared, exclusive };
  blockLockHold(blockLock& lock, lockState* lState, Mode mode) : lock_(lock), lState_(lState), mode_(mode) {
    if (mode_ == exclusive) {
      lock_.Lock(lState_);
    } else {
      lock_.RLock(lState_);
    }
  }
  ~blockLockHold() {
    if (mode_ == exclusive) {
      lock_.Unlock(lState_);
    } else {
      lock_.RUnlock(lState_);
    }
  }
  blockLockHold(const blockLockHold&) = delete;
  blockLockHold& operator=(const blockLockHold&) = delete;

 private:
  blockLock& lock_;
  lockState* lState_;
  Mode mode_;
};

}  // namespace libtarn
