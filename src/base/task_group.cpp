#include "base/task_group.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/executor.h"
#include "base/shared_pools.h"

namespace base {
namespace {

Executor& NewPool(TaskGroup::Kind kind) {
  return NewSharedPool(ExecutorOptions{.max_threads = TaskGroup::PoolThreads(kind)});
}

Executor& Pool(TaskGroup::Kind kind) {
  static Executor& compute = NewPool(TaskGroup::Kind::kCompute);
  static Executor& wait = NewPool(TaskGroup::Kind::kWait);
  return kind == TaskGroup::Kind::kWait ? wait : compute;
}

}  // namespace

// Shared with the pool's tickets, which may run after the group has gone.
struct TaskGroup::State {
  State(std::pair<Context, CancelFunc> scope) : ctx(std::move(scope.first)), cancel(std::move(scope.second)) {}

  const Context ctx;
  const CancelFunc cancel;
  std::mutex mu;
  std::condition_variable changed;  // a task ended
  std::deque<Task> queued;          // not yet started, the oldest first
  int running = 0;
  Error first_error;

  // Under `lock`: starts the oldest queued task and runs it, unlocked.
  void RunNext(std::unique_lock<std::mutex>& lock) {
    Task task = std::move(queued.front());
    queued.pop_front();
    ++running;
    lock.unlock();
    Error err = task(ctx);
    task = nullptr;  // its captures go before the group counts it as ended
    if (err) Fail(err);
    lock.lock();
    --running;
    changed.notify_all();
  }

  void Fail(const Error& err) {
    {
      std::lock_guard lock(mu);
      if (first_error) return;
      first_error = err;
    }
    cancel();
  }

  // A ticket, one per task, taken by a pool thread: it runs the oldest
  // queued task, if Wait has not run them all.
  static void Ticket(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mu);
    if (!state->queued.empty()) state->RunNext(lock);
  }
};

TaskGroup::TaskGroup(const Context& parent, Kind kind)
    : state_(std::make_shared<State>(parent.WithCancel())), pool_(&Pool(kind)) {}

TaskGroup::~TaskGroup() {
  state_->cancel();
  (void)Wait();  // whoever wants the tasks' error calls Wait first
}

const Context& TaskGroup::context() const { return state_->ctx; }

int TaskGroup::PoolThreads(Kind kind) {
  // Waits cost a thread and no core, but a thread still costs its stack and
  // the process's share of threads: enough waits in flight to keep a server
  // busy, with the callers of Wait adding one each.
  if (kind == Kind::kWait) return 16;
  static const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 4, 16);
  return threads;
}

void TaskGroup::Go(Task task) {
  {
    std::lock_guard lock(state_->mu);
    state_->queued.push_back(std::move(task));
  }
  // Refused only once the shared pools have ended: Wait runs the task then.
  (void)pool_->Submit([state = state_] { State::Ticket(state); });
}

void TaskGroup::GoOnWait(Task task) {
  std::lock_guard lock(state_->mu);
  state_->queued.push_back(std::move(task));
}

Error TaskGroup::Wait() {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (!s.queued.empty()) {
      s.RunNext(lock);
    } else if (s.running > 0) {
      s.changed.wait(lock);
    } else {
      break;
    }
  }
  Error err = s.first_error;
  lock.unlock();
  s.cancel();
  return err;
}

}  // namespace base
