// The process's shared pools: each is made on first use and its object kept
// until the process ends, since work may still be handed to it late (from a
// static destructor, say); a pool that has ended refuses it, and its callers
// then run the work themselves or fail it. EndSharedPools ends every pool, the
// newest first: it refuses new tasks, waits for the running ones and joins the
// threads. The program's SharedPoolsScope ends them as main returns, before
// static destructors run; a process without one ends them at exit.
#pragma once

#include "base/duration.h"
#include "base/executor.h"

namespace base {

Executor& NewSharedPool(ExecutorOptions options = {});

// A pool whose running tasks have not ended within `wait` is left running,
// unjoined: by the end the program has finished its work, and what still runs
// waits on the outside (a read from a connection left open, say), which the
// end does not wait out. Pools made after the end start ended.
void EndSharedPools(Duration wait = kSecond);

// Held by main: ends the shared pools when it goes.
class SharedPoolsScope {
 public:
  SharedPoolsScope() = default;
  ~SharedPoolsScope() { EndSharedPools(); }
  SharedPoolsScope(const SharedPoolsScope&) = delete;
  SharedPoolsScope& operator=(const SharedPoolsScope&) = delete;
};

}  // namespace base
