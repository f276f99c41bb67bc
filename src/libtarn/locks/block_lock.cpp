#include "libtarn/locks/block_lock.h"

namespace libtarn {

void blockLock::Lock(lockState* lState) {
  mu_.Lock(lState);
  locked_.store(true);
}

void blockLock::Unlock(lockState* lState) {
  locked_.store(false);
  mu_.Unlock(lState);
}

void blockLock::DoRUnlockedIfPossible(lockState* lState, const std::function<void(lockState*)>& fn) {
  if (locked_.load()) {
    fn(lState);
    return;
  }
  mu_.RUnlock(lState);
  struct Retake {
    leveledRWMutex& mu;
    lockState* lState;
    ~Retake() { mu.RLock(lState); }
  } retake{mu_, lState};
  fn(lState);
}

}  // namespace libtarn
