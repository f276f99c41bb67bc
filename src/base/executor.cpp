#include "base/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/event.h"

namespace base {

struct Executor::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(ExecutorOptions options)
      : idle_timeout(options.idle_timeout), clock(options.clock ? *options.clock : SystemClock()) {}

  const Duration idle_timeout;
  Clock& clock;

  std::mutex mu;
  std::condition_variable work;  // a task was queued, or the pool is stopping
  std::deque<std::function<void()>> queue;
  int threads = 0;
  // Threads waiting for work. Each queued task has one of them to run it, or
  // a new thread: queue.size() never exceeds idle for long.
  int idle = 0;
  bool stopping = false;
  Event stopped;  // set once stopping and no thread is left
  // WaitIdle's waiters, woken when the last busy thread goes idle or ends.
  std::condition_variable drained;
  int drain_waiters = 0;

  // Under the lock: nothing queued and every thread waiting for work.
  bool Drained() const { return queue.empty() && threads == idle; }
  void NotifyIfDrained() {
    if (drain_waiters > 0 && Drained()) drained.notify_all();
  }

  void Run();
  // Waits for work as an idle thread. False when the idle timeout retired
  // this thread, which is then no longer counted.
  bool WaitForWork(std::unique_lock<std::mutex>& lock);

  // One idle wait; shared with its timer, which may fire after the wait ended.
  struct IdleWait {
    bool waiting = true;
    bool retired = false;
  };
  void Retire(IdleWait& wait);
};

void Executor::Impl::Run() {
  std::unique_lock lock(mu);
  for (;;) {
    if (!queue.empty()) {
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping) break;
    if (!WaitForWork(lock)) return;
  }
  bool last = --threads == 0;
  NotifyIfDrained();
  lock.unlock();
  if (last) stopped.Set();
}

bool Executor::Impl::WaitForWork(std::unique_lock<std::mutex>& lock) {
  auto wait = std::make_shared<IdleWait>();
  ++idle;
  NotifyIfDrained();
  lock.unlock();
  std::weak_ptr<Impl> weak = weak_from_this();
  std::unique_ptr<Timer> timer = clock.AfterFunc(idle_timeout, [weak, wait] {
    if (auto self = weak.lock()) self->Retire(*wait);
  });
  lock.lock();
  work.wait(lock, [&] { return wait->retired || stopping || !queue.empty(); });
  if (wait->retired) return false;
  wait->waiting = false;
  --idle;
  lock.unlock();
  timer->Stop();
  lock.lock();
  return true;
}

// Decides under the lock, so that a thread with a task to take is never retired.
void Executor::Impl::Retire(IdleWait& wait) {
  std::lock_guard lock(mu);
  if (!wait.waiting || stopping || !queue.empty()) return;
  wait.waiting = false;
  wait.retired = true;
  --idle;
  --threads;
  work.notify_all();
}

Executor::Executor() : Executor(ExecutorOptions()) {}

Executor::Executor(ExecutorOptions options) : impl_(std::make_shared<Impl>(options)) {}

// Only the context's end fails a shutdown, and the background context never ends.
Executor::~Executor() { (void)Shutdown(Context::Background()); }

bool Executor::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return false;
    impl_->queue.push_back(std::move(task));
    if (static_cast<int>(impl_->queue.size()) <= impl_->idle) {
      impl_->work.notify_one();
      return true;
    }
    ++impl_->threads;
  }
  std::thread([impl = impl_] { impl->Run(); }).detach();
  return true;
}

Error Executor::Shutdown(const Context& ctx) {
  std::deque<std::function<void()>> dropped;
  bool none_left;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    dropped.swap(impl_->queue);
    impl_->work.notify_all();
    none_left = impl_->threads == 0;
  }
  if (none_left) impl_->stopped.Set();
  dropped.clear();
  return impl_->stopped.Wait(ctx);
}

bool Executor::WaitIdle(Duration timeout) const {
  std::unique_lock lock(impl_->mu);
  ++impl_->drain_waiters;
  const bool drained = impl_->drained.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()),
                                               [&] { return impl_->Drained(); });
  --impl_->drain_waiters;
  return drained;
}

int Executor::Threads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->threads;
}

}  // namespace base
