// The executor that the file system's short tasks share: lookups, and work run
// unless its caller is cancelled first. It keeps to the executor's bound, so
// work that someone waits for goes through SubmitOrRunHere; it is made on
// first use and kept for the life of the process.
#pragma once

#include "base/executor.h"

namespace libtarn {

base::Executor& SharedExecutor();

}  // namespace libtarn
