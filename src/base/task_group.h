// TaskGroup: tasks that work on parts of one job. They run with the group's
// context on a process-wide pool of threads sized to the machine, and on the
// caller: Wait runs the tasks no pool thread has taken yet itself, so a group
// never waits for a busy pool, and a thousand tasks take no thousand threads.
// Tasks start in the order they were given, so a task may wait for the ones
// given before it; the pool grows past its size only when none of its tasks
// has ended for a second, so tasks waiting on later ones, or on one another,
// make progress too, if slowly: better they do not. The first task to fail cancels the group's context, so the
// others stop early, and Wait gives that first error.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace base {

class TaskGroup {
 public:
  // The group's context is a child of `parent`.
  explicit TaskGroup(const Context& parent);
  // Cancels the group and waits for its tasks.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  using Task = std::function<Error(const Context& ctx)>;
  // Queues `task` with the group's context. Never call it from a task after
  // Wait has returned: the context is cancelled by then.
  void Go(Task task);

  // Runs the tasks not yet started, waits for every task started so far,
  // cancels the group's context, and gives the first error, or success. Not
  // for calling from one of the tasks.
  Error Wait();

  const Context& context() const;

  // The threads of the pool that the groups keep to while their tasks make
  // progress.
  static int PoolThreads();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace base
