#include "base/shared_pools.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timer_service.h"

namespace base {
namespace {

struct Pools {
  std::mutex mu;
  std::vector<std::unique_ptr<Executor>> running;  // oldest first
  std::vector<std::unique_ptr<Executor>> ended;
  bool ending = false;  // once EndSharedPools has run
};

// Never destroyed: a pool is reached from static destructors and from tasks
// that outlive the end.
Pools& Shared() {
  static auto* pools = new Pools;
  return *pools;
}

// Refuses new tasks and waits for the running ones, then joins the threads;
// leaves them when the tasks outlast `wait`.
void End(Executor& pool, Duration wait) {
  auto [ctx, cancel] = Context::Background().WithTimeout(wait);
  const bool drained = !pool.Shutdown(ctx);
  cancel();
  if (drained) pool.Join();
}

}  // namespace

Executor& NewSharedPool(ExecutorOptions options) {
  // The timer service, which bounds the end's waits, is started first, so
  // that it stops only after the end at exit.
  static const bool at_exit = (TimerService::Global(), std::atexit([] { EndSharedPools(); }) == 0);
  (void)at_exit;
  Pools& pools = Shared();
  auto pool = std::make_unique<Executor>(options);
  Executor& made = *pool;
  bool ending;
  {
    std::lock_guard lock(pools.mu);
    pools.running.push_back(std::move(pool));
    ending = pools.ending;
  }
  if (ending) EndSharedPools();
  return made;
}

void EndSharedPools(Duration wait) {
  Pools& pools = Shared();
  for (;;) {
    Executor* newest;
    {
      std::lock_guard lock(pools.mu);
      pools.ending = true;
      if (pools.running.empty()) return;
      // The newest first: while it ends, its tasks may still hand work to the
      // older ones.
      pools.ended.push_back(std::move(pools.running.back()));
      pools.running.pop_back();
      newest = pools.ended.back().get();
    }
    End(*newest, wait);
  }
}

}  // namespace base
