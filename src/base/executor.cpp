#include "base/executor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "base/executor_tasks.h"
#include "base/fatal.h"
#include "base/type_name.h"

namespace base {

struct Executor::Impl : std::enable_shared_from_this<Impl> {
  // One pool thread as the pool sees it while the thread is idle. Shared, so
  // that Submit can wake it after unlocking even if it has ended by then. Each
  // idle thread waits on a condition of its own for the task handed to it, set
  // under the lock: a task handed over before its thread waits is seen by the
  // wait's check, and a wake-up never goes to another thread that counts as
  // idle but no longer waits, as one shared by all idle threads could.
  struct Worker {
    std::condition_variable wake;
    std::function<void()> task;  // handed over by Submit
    bool retired = false;        // by the idle timeout, which uncounted it
    // The task this thread runs, under the pool's lock, for the profiles.
    const std::type_info* running = nullptr;
    std::chrono::steady_clock::time_point started;
    long thread = 0;
  };

  explicit Impl(ExecutorOptions options)
      : idle_timeout(options.idle_timeout), clock(options.clock), max_threads(options.max_threads) {
    if (max_threads < 1) Fatal("an executor needs a bound of at least one thread");
  }

  const Duration idle_timeout;
  Clock* const clock;
  const int max_threads;

  std::mutex mu;
  // Tasks waiting for the thread started for each of them (or for any thread
  // that finishes first).
  std::deque<std::function<void()>> queue;
  int threads = 0;
  // Threads started that have not yet looked at the queue. Each will take a
  // queued task, so a task queued while there are more of them than queued
  // tasks needs no thread of its own: a task that its busy submitter takes
  // itself as it ends does not leave a new idle thread behind every time.
  int starting = 0;
  // The idle threads, the one that went idle last at the back.
  std::vector<std::shared_ptr<Worker>> idle;
  bool stopping = false;
  Event stopped;  // set once stopping and no thread is left
  // WaitIdle's waiters, woken when the last busy thread goes idle or ends.
  std::condition_variable drained;
  int drain_waiters = 0;
  // The threads running a task, and the tasks run so far, for the profiles.
  std::vector<Worker*> busy;
  uint64_t finished = 0;

  // Every thread's handle, so that each is joined: a thread that ends joins
  // those that ended before it, and the executor's end joins the rest. A lock
  // of its own, so that a thread starts without the pool's lock held.
  std::mutex handles_mu;
  std::map<std::thread::id, std::thread> handles;  // under handles_mu
  std::vector<std::thread> ended;                  // under handles_mu

  ExecutorTasks Tasks();

  // Under the lock: threads running a task or about to take one.
  int Busy() const { return threads - static_cast<int>(idle.size()); }
  void NotifyIfDrained() {
    if (drain_waiters > 0 && Busy() == 0) drained.notify_all();
  }

  void Run();
  // Under the lock: hands `task` to the idle thread that went idle last, to be
  // woken after unlocking; null when no thread is idle.
  std::shared_ptr<Worker> HandToIdle(std::function<void()>& task);
  // Under the lock, with a task just queued: whether it needs a thread to be
  // started for it, counted as starting. None beyond the bound.
  bool NeedsThread();
  // Hands `task` to an idle thread, or queues it for a thread started for it
  // or, when it may queue, for the next to finish. At the bound a task that
  // may not queue is left to the caller, which `left_to_caller` says. False
  // (dropping it) once Shutdown has begun.
  bool Place(std::function<void()>& task, bool may_queue, bool& left_to_caller);
  void StartThread();
  // Last on each thread: hands its handle over, joining the earlier ones.
  void EndThread();
  void JoinThreads();
  // Waits as an idle thread until it has a task or the pool stops. False when
  // the idle timeout retired this thread, which is then no longer counted.
  bool WaitForWork(const std::shared_ptr<Worker>& self, std::unique_lock<std::mutex>& lock);
  bool WaitOnTimer(const std::shared_ptr<Worker>& self, std::unique_lock<std::mutex>& lock);
  void Retire(Worker& worker);
  void ForgetIdle(const Worker& worker);
};

void Executor::Impl::Run() {
  auto worker = std::make_shared<Worker>();
  Worker& self = *worker;
  self.thread = static_cast<long>(::gettid());
  std::unique_lock lock(mu);
  --starting;
  for (;;) {
    std::function<void()> task = std::move(self.task);
    self.task = nullptr;
    if (!task && !queue.empty()) {
      task = std::move(queue.front());
      queue.pop_front();
    }
    if (task) {
      self.running = &task.target_type();
      self.started = std::chrono::steady_clock::now();
      busy.push_back(&self);
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      std::erase(busy, &self);
      self.running = nullptr;
      ++finished;
      continue;
    }
    if (stopping) break;
    if (!WaitForWork(worker, lock)) return;
  }
  const bool last = --threads == 0;
  NotifyIfDrained();
  lock.unlock();
  if (last) stopped.Set();
}

bool Executor::Impl::WaitForWork(const std::shared_ptr<Worker>& worker, std::unique_lock<std::mutex>& lock) {
  Worker& self = *worker;
  idle.push_back(worker);
  NotifyIfDrained();
  if (clock != nullptr) return WaitOnTimer(worker, lock);
  if (!self.wake.wait_for(lock, idle_timeout.chrono(), [&] { return self.task || self.retired || stopping; })) {
    Retire(self);
  }
  ForgetIdle(self);
  return !self.retired;
}

// The same measured on the given clock, whose timer may fire after the wait.
bool Executor::Impl::WaitOnTimer(const std::shared_ptr<Worker>& worker, std::unique_lock<std::mutex>& lock) {
  struct Shared {
    std::weak_ptr<Impl> pool;
    std::weak_ptr<Worker> worker;
    bool waiting = true;
  };
  Worker& self = *worker;
  auto shared = std::make_shared<Shared>(Shared{weak_from_this(), worker});
  lock.unlock();
  std::unique_ptr<Timer> timer = clock->AfterFunc(idle_timeout, [shared] {
    auto pool = shared->pool.lock();
    auto waiting = shared->worker.lock();
    if (!pool || !waiting) return;
    std::lock_guard lock(pool->mu);
    if (shared->waiting) pool->Retire(*waiting);
  });
  lock.lock();
  self.wake.wait(lock, [&] { return self.task || self.retired || stopping; });
  shared->waiting = false;
  ForgetIdle(self);
  const bool retired = self.retired;
  lock.unlock();
  timer->Stop();
  lock.lock();
  return !retired;
}

std::shared_ptr<Executor::Impl::Worker> Executor::Impl::HandToIdle(std::function<void()>& task) {
  if (idle.empty()) return nullptr;
  std::shared_ptr<Worker> worker = std::move(idle.back());
  idle.pop_back();
  worker->task = std::move(task);
  return worker;
}

bool Executor::Impl::NeedsThread() {
  if (static_cast<int>(queue.size()) <= starting || threads >= max_threads) return false;
  ++threads;
  ++starting;
  return true;
}

void Executor::Impl::StartThread() {
  std::lock_guard lock(handles_mu);
  std::thread thread([impl = shared_from_this()] {
    // Its handle is stored before it can end.
    { std::lock_guard stored(impl->handles_mu); }
    impl->Run();
    impl->EndThread();
  });
  const std::thread::id id = thread.get_id();
  handles.emplace(id, std::move(thread));
}

void Executor::Impl::EndThread() {
  std::vector<std::thread> earlier;
  {
    std::lock_guard lock(handles_mu);
    auto it = handles.find(std::this_thread::get_id());
    if (it == handles.end()) return;  // the executor's end joins this one
    earlier.swap(ended);
    ended.push_back(std::move(it->second));
    handles.erase(it);
  }
  for (std::thread& t : earlier) t.join();
}

// Once stopped: every thread has left its loop, so each join is short.
void Executor::Impl::JoinThreads() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(handles_mu);
    all.swap(ended);
    for (auto& [id, thread] : handles) all.push_back(std::move(thread));
    handles.clear();
  }
  for (std::thread& t : all) t.join();
}

// Under the lock, so that a thread with a task to take is never retired.
void Executor::Impl::Retire(Worker& worker) {
  if (worker.task || worker.retired || stopping) return;
  worker.retired = true;
  ForgetIdle(worker);
  --threads;
  worker.wake.notify_one();
}

// Under the lock: a thread that woke for any reason is no longer idle.
void Executor::Impl::ForgetIdle(const Worker& worker) {
  std::erase_if(idle, [&](const std::shared_ptr<Worker>& w) { return w.get() == &worker; });
}

ExecutorTasks Executor::Impl::Tasks() {
  ExecutorTasks out;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  out.threads = threads;
  out.idle = static_cast<int>(idle.size());
  out.queued = static_cast<int>(queue.size());
  out.finished = finished;
  for (const Worker* w : busy) {
    out.running.push_back({DemangledName(*w->running), w->thread, Duration(now - w->started)});
  }
  std::sort(out.running.begin(), out.running.end(),
            [](const RunningTask& a, const RunningTask& b) { return a.running > b.running; });
  return out;
}

namespace {

// The live executors, for ProcessExecutorTasks. An executor's state goes
// with its last thread, so the list holds it weakly.
struct LiveExecutor {
  std::weak_ptr<void> alive;
  std::function<ExecutorTasks()> tasks;  // only while `alive` can be locked
};

struct LiveExecutors {
  std::mutex mu;
  std::vector<LiveExecutor> all;

  // Under mu. Expired entries go as executors come and go, so the list stays
  // as long as the live ones.
  void Prune() {
    std::erase_if(all, [](const LiveExecutor& e) { return e.alive.expired(); });
  }
};

LiveExecutors& Live() {
  static LiveExecutors* live = new LiveExecutors;  // lives as long as the process
  return *live;
}

}  // namespace

std::vector<ExecutorTasks> ProcessExecutorTasks() {
  std::vector<std::pair<std::shared_ptr<void>, std::function<ExecutorTasks()>>> pools;
  {
    LiveExecutors& live = Live();
    std::lock_guard lock(live.mu);
    live.Prune();
    for (const LiveExecutor& e : live.all) {
      if (std::shared_ptr<void> alive = e.alive.lock()) pools.emplace_back(std::move(alive), e.tasks);
    }
  }
  std::vector<ExecutorTasks> out;
  for (const auto& [alive, tasks] : pools) out.push_back(tasks());
  return out;
}

Executor::Executor() : Executor(ExecutorOptions()) {}

Executor::Executor(ExecutorOptions options) : impl_(std::make_shared<Impl>(options)) {
  LiveExecutors& live = Live();
  std::lock_guard lock(live.mu);
  live.Prune();
  // The entry runs only while its caller holds `alive`, so the raw pointer is safe.
  live.all.push_back({impl_, [impl = impl_.get()] { return impl->Tasks(); }});
}

// Every thread is joined before the executor goes.
Executor::~Executor() {
  (void)Shutdown(Context::Background());  // waits without bound
  impl_->JoinThreads();
}

bool Executor::Impl::Place(std::function<void()>& task, bool may_queue, bool& left_to_caller) {
  std::shared_ptr<Worker> worker;
  bool start = false;
  left_to_caller = false;
  {
    std::lock_guard lock(mu);
    if (stopping) return false;
    worker = HandToIdle(task);
    left_to_caller = !worker && !may_queue && threads >= max_threads;
    if (!worker && !left_to_caller) {
      queue.push_back(std::move(task));
      start = NeedsThread();
    }
  }
  // Woken after unlocking: a wake-up can take longer than the task, and the
  // pool must not wait for the lock meanwhile.
  if (worker) worker->wake.notify_one();
  if (start) StartThread();
  return true;
}

bool Executor::Submit(std::function<void()> task) {
  bool left_to_caller;
  return impl_->Place(task, true, left_to_caller);
}

bool Executor::SubmitOrRunHere(std::function<void()> task) {
  bool here;
  if (!impl_->Place(task, false, here)) return false;
  if (here) task();
  return true;
}

Error Executor::Shutdown(const Context& ctx) {
  std::deque<std::function<void()>> dropped;
  bool none_left;
  bool none_running;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    dropped.swap(impl_->queue);
    for (const auto& worker : impl_->idle) worker->wake.notify_one();
    none_left = impl_->threads == 0;
    none_running = impl_->Busy() == 0;
  }
  if (none_left) impl_->stopped.Set();
  dropped.clear();
  // Idle threads leave as soon as they wake: waiting for them waits on no
  // task, whatever time the caller has left.
  return impl_->stopped.Wait(none_running ? Context::Background() : ctx);
}

void Executor::Join() { impl_->JoinThreads(); }

int Executor::Threads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->threads;
}

bool Executor::WaitIdle(Duration timeout) const {
  std::unique_lock lock(impl_->mu);
  ++impl_->drain_waiters;
  const bool idle = impl_->drained.wait_for(lock, timeout.chrono(), [&] { return impl_->Busy() == 0; });
  --impl_->drain_waiters;
  return idle;
}

}  // namespace base
