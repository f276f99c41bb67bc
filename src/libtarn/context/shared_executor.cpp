#include "libtarn/context/shared_executor.h"

#include "base/shared_pools.h"

namespace libtarn {

base::Executor& SharedExecutor() {
  static base::Executor& executor = base::NewSharedPool();
  return executor;
}

}  // namespace libtarn
