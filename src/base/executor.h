// Executor: runs short tasks on a pool of threads kept to a bound. When a
// task is queued and every thread is busy, it adds a thread up to the bound;
// beyond it the task waits in the queue for a thread to finish. A thread that
// has been idle for a while goes away. A task goes to the thread that went
// idle last, so the threads a load does not need stay idle and go.
// Construction starts no thread. Every task is counted, so that Shutdown can
// wait for the running ones.
//
// A bounded pool whose tasks wait on tasks queued behind them deadlocks: a
// task that someone waits for, from the pool or from a thread that holds what
// the pool's tasks wait on, goes through SubmitOrRunHere, which never queues.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/duration.h"

namespace base {

class Context;
class Error;

struct ExecutorOptions {
  // How long a thread waits for work before it goes away.
  Duration idle_timeout = kSecond * 30;
  // Measures idle_timeout with its timers. When null, idle threads wait on
  // the system's steady clock and arm no timer.
  Clock* clock = nullptr;
  // The most threads the pool runs at once, at least 1. Beyond it a task
  // waits in the queue.
  int max_threads = 4;
};

class Executor {
 public:
  Executor();
  explicit Executor(ExecutorOptions options);
  // Shuts down and waits for the running tasks. Never from one of the tasks.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues `task`; false (dropping it) once Shutdown has begun.
  bool Submit(std::function<void()> task);

  // Runs `task` on an idle thread or a new one, or, with the pool at its
  // bound, on the caller before returning: for a task whose result the caller
  // waits for, which must not wait behind tasks that may wait on the caller.
  // False (dropping it) once Shutdown has begun.
  bool SubmitOrRunHere(std::function<void()> task);

  // Starts no task from now on: queued tasks are dropped, later ones refused.
  // Waits until the running tasks have finished and the threads have gone, or
  // until the context ends (then gives its error; the tasks run on). With no
  // task running, only idle threads are left to go: it waits for them
  // whatever the context. Calling it again waits again.
  Error Shutdown(const Context& ctx);
  // After a Shutdown that waited to the end: joins the pool's threads, each of
  // which has left its loop by then. For an executor that outlives its threads.
  void Join();

  // The threads in the pool, busy or idle.
  int Threads() const;

  // Waits until no task is queued or running, for tests whose tasks use what
  // the test is about to destroy; false after the timeout. Never from one of
  // the tasks.
  bool WaitIdle(Duration timeout) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace base
