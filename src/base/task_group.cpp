#include "base/task_group.h"

#include <utility>

namespace base {

TaskGroup::TaskGroup(const Context& parent) : TaskGroup(parent.WithCancel()) {}

TaskGroup::TaskGroup(std::pair<Context, CancelFunc> scope)
    : ctx_(std::move(scope.first)), cancel_(std::move(scope.second)) {}

TaskGroup::~TaskGroup() {
  cancel_();
  (void)Wait();  // whoever wants the tasks' error calls Wait first
}

void TaskGroup::Go(Task task) {
  std::lock_guard lock(mu_);
  threads_.emplace_back([this, task = std::move(task)] { Finish(task(ctx_)); });
}

void TaskGroup::Finish(const Error& err) {
  if (!err) return;
  {
    std::lock_guard lock(mu_);
    if (first_error_) return;
    first_error_ = err;
  }
  cancel_();
}

Error TaskGroup::Wait() {
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) break;
      running.swap(threads_);
    }
    for (std::thread& thread : running) thread.join();
  }
  cancel_();
  std::lock_guard lock(mu_);
  return first_error_;
}

}  // namespace base
