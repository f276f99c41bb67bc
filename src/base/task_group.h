// TaskGroup: tasks that work on parts of one job. They run with the group's
// context on a process-wide pool of threads, and on the caller: Wait runs the
// tasks no pool thread has taken yet itself, so a group never waits for a busy
// pool, and groups whose tasks make groups of their own still end with every
// pool at its bound. Tasks start in the order they were given, so a task may
// wait for the ones given before it, never for later ones: with the pool at
// its bound those might never start. The first task to fail cancels the
// group's context, so the others stop early, and Wait gives that first error.
//
// What the tasks spend their time on picks the pool. Computing tasks share
// threads sized to the machine, so a thousand tasks take no thousand threads.
// Tasks that wait on a server or a disk get a thread each as they are given,
// up to a larger bound shared by every group: N of them given are up to N
// waits in flight at once, so the caller bounds them by the number it gives.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace base {

class Executor;

class TaskGroup {
 public:
  // What the tasks spend their time on, which picks their pool (see above).
  enum class Kind { kCompute, kWait };

  // The group's context is a child of `parent`.
  explicit TaskGroup(const Context& parent, Kind kind = Kind::kCompute);
  // Cancels the group and waits for its tasks.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  using Task = std::function<Error(const Context& ctx)>;
  // Queues `task` with the group's context. Never call it from a task after
  // Wait has returned: the context is cancelled by then.
  void Go(Task task);

  // Queues `task` as Go does but gives the pool no thread for it: Wait runs
  // it on the caller, whose thread would only wait, unless a pool thread
  // given one of Go's tasks takes it and leaves that one to Wait. A group of
  // one such task runs it with no hand-off between threads at all.
  void GoOnWait(Task task);

  // Runs the tasks not yet started, waits for every task started so far,
  // cancels the group's context, and gives the first error, or success. Not
  // for calling from one of the tasks.
  Error Wait();

  const Context& context() const;

  // The most threads of each kind's pool.
  static int PoolThreads(Kind kind = Kind::kCompute);

 private:
  struct State;
  std::shared_ptr<State> state_;
  Executor* pool_;
};

}  // namespace base
