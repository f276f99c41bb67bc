#include "libtarn/context/shared_executor.h"

namespace libtarn {

base::Executor& SharedExecutor() {
  static base::Executor* executor = new base::Executor();
  return *executor;
}

}  // namespace libtarn
