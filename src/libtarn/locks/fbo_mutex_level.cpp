/*
 * Turns a folder-branch lock level into the name that lock messages print, with a fallback for
 * other numbers.
 */
#include "libtarn/locks/fbo_mutex_level.h"

#include "base/format.h"

namespace libtarn {

std::string fboMutexLevelToString(mutexLevel level) {
  switch (level) {
    case fboMDWriter: return "mdWriterLock";
    case fboHead: return "headLock";
    case fboBlock: return "blockLock";
  }
  return base::Format("Invalid fboMutexLevel %d", level);
}

}  // namespace libtarn
