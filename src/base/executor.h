// Executor: runs short tasks on a pool of threads that grows rather than
// deadlocks. When a task is queued and every thread is busy (some perhaps
// waiting for another task's result), it adds a thread; a thread that has been
// idle for a while goes away. A task goes to the thread that went idle last,
// so the threads a load does not need stay idle and go. A pool may be given a
// size to keep to: at that size a task waits for a thread to finish, and the
// pool adds one only when no task has ended for a while, when every thread
// waits on something (a queued task, perhaps). Construction starts no
// thread. Every task is counted, so that Shutdown can wait for the running ones.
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
  // Measures idle_timeout and stall with its timers. When null, idle threads
  // wait on the system's steady clock and arm no timer, and stalls are timed
  // on the system clock.
  Clock* clock = nullptr;
  // The threads the pool keeps to while its tasks make progress; 0 for no
  // bound. Beyond it a task waits in the queue, and one more thread starts
  // only when no task has ended for `stall`.
  int max_threads = 0;
  Duration stall = kMillisecond * 100;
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

  // Starts no task from now on: queued tasks are dropped, later ones refused.
  // Waits until the running tasks have finished and the threads have gone, or
  // until the context ends (then gives its error; the tasks run on). Calling
  // it again waits again.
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
