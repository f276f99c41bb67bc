/*
 * Makes one pool of at most 8 threads on first use and returns it thereafter.
 */
#include "libtarn/context/shared_executor.h"

#include "base/shared_pools.h"

namespace libtarn {

base::Executor& SharedExecutor() {
  static base::Executor& executor = base::NewSharedPool(base::ExecutorOptions{.max_threads = 8});
  return executor;
}

}  // namespace libtarn
