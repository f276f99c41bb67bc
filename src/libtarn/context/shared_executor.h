// The executor that the file system's short tasks share: lookups, and work run
// unless its caller is cancelled first. It grows with the tasks that wait, so
// one that waits for another never deadlocks; it is made on first use and
// kept for the life of the process.
#pragma once

#include "base/executor.h"

namespace libtarn {

base::Executor& SharedExecutor();

}  // namespace libtarn
