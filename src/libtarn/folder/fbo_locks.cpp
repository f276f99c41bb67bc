/*
 * Names the engine's lock levels and keeps the block lock's write flag in step with the lock, so
 * that a callback can run without a read hold but keeps a write hold.
 */
#include "libtarn/folder/fbo_locks.h"

#include "base/format.h"

namespace libtarn {

std::string fboMutexLevelToString(mutexLevel level) {
  switch (level) {
    case fboMDWriter:
      return "mdWriterLock";
    case fboHead:
      return "headLock";
    case fboBlock:
      return "blockLock";
  }
  return base::Format("Invalid fboMutexLevel %d", level);
}

void blockLock::Lock(lockState* lState) {
  mu_.Lock(lState);
  locked_ = true;
}

void blockLock::Unlock(lockState* lState) {
  // Cleared before the release, so the next holder never sees it set.
  locked_ = false;
  mu_.Unlock(lState);
}

void blockLock::DoRUnlockedIfPossible(lockState* lState, const std::function<void(lockState*)>& fn) {
  if (locked_) {
    fn(lState);
    return;
  }
  mu_.RUnlock(lState);
  struct Relock {
    leveledRWMutex& mu;
    lockState* lState;
    ~Relock() { mu.RLock(lState); }
  } relock{mu_, lState};
  fn(lState);
}

}  // namespace libtarn
