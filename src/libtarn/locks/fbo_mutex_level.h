// The lock levels of a folder-branch engine, outermost first. Every lock
// state the engine makes names its levels with fboMutexLevelToString.
#pragma once

#include <string>

#include "libtarn/locks/leveled_mutex.h"

namespace libtarn {

enum fboMutexLevel : mutexLevel {
  fboMDWriter = 1,
  fboHead = 2,
  fboBlock = 3,
};

// "mdWriterLock", "headLock", "blockLock"; "Invalid fboMutexLevel %d" for any
// other value.
std::string fboMutexLevelToString(mutexLevel level);

// A fresh lock state whose messages use the engine's level names.
inline lockState makeFboLockState() { return lockState(fboMutexLevelToString); }

}  // namespace libtarn
