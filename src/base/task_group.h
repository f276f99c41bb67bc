// TaskGroup: tasks that work on parts of one job. Each runs on its own thread
// with the group's context; the first task to fail cancels that context, so the
// others stop early, and Wait gives that first error.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
  // Starts `task` with the group's context. Never call it from a task after
  // Wait has returned: the context is cancelled by then.
  void Go(Task task);

  // Waits for every task started so far, cancels the group's context, and gives
  // the first error, or success. Not for calling from one of the tasks.
  Error Wait();

  const Context& context() const { return ctx_; }

 private:
  explicit TaskGroup(std::pair<Context, CancelFunc> scope);
  void Finish(const Error& err);

  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  Error first_error_;
  std::vector<std::thread> threads_;
};

}  // namespace base
