#include "base/timer_service.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace base {

struct TimerService::Impl {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable cv;
  // Ordered by due time, then by id, so that equal times run in order of arming.
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> queue;
  std::map<TimerId, Clock::time_point> due;
  TimerId next_id = 1;
  bool stopping = false;  // under mu
  std::thread thread;

  void Loop() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (queue.empty()) {
        cv.wait(lock);
        continue;
      }
      auto first = queue.begin();
      // A copy: Cancel may erase the entry while this waits.
      const Clock::time_point when = first->first.first;
      if (when > Clock::now()) {
        cv.wait_until(lock, when);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      due.erase(first->first.second);
      queue.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;  // what it holds may stop timers of its own, which takes the lock
      lock.lock();
    }
  }

  void Start() {
    thread = std::thread([this] { Loop(); });
  }

  // Fires nothing from then on and joins the thread.
  void Stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_one();
    // A process that exits from a callback cannot join the thread it is on.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
};

TimerService::TimerService() : impl_(new Impl) {}

// The one service's thread starts with the first use and is joined as the
// process exits.
TimerService& TimerService::Global() {
  // The service itself is never destroyed, since timers may be armed from
  // static destructors; its thread is stopped and joined as the process
  // exits, and timers armed after that never fire.
  struct Owner {
    TimerService* service = new TimerService;
    Owner() { service->impl_->Start(); }
    ~Owner() { service->impl_->Stop(); }
  };
  static Owner owner;
  return *owner.service;
}

TimerService::TimerId TimerService::After(Duration delay, std::function<void()> fn) {
  // The sum is checked before it is made: a huge delay would overflow it.
  const auto now = Impl::Clock::now();
  const int64_t room =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Impl::Clock::time_point::max() - now).count();
  const auto when = delay.Nanoseconds() > room ? Impl::Clock::time_point::max() : now + delay.chrono();
  std::lock_guard lock(impl_->mu);
  TimerId id = impl_->next_id++;
  auto [it, inserted] = impl_->queue.emplace(std::make_pair(when, id), std::move(fn));
  impl_->due.emplace(id, when);
  // The thread waits for the earliest timer; a later one needs no wake-up,
  // which spares a thread switch for each of the many long deadlines armed.
  if (it == impl_->queue.begin()) impl_->cv.notify_one();
  return id;
}

bool TimerService::Cancel(TimerId id) {
  std::function<void()> dropped;  // ends after the lock: it may stop timers of its own
  std::lock_guard lock(impl_->mu);
  auto it = impl_->due.find(id);
  if (it == impl_->due.end()) return false;
  auto queued = impl_->queue.find({it->second, id});
  dropped = std::move(queued->second);
  impl_->queue.erase(queued);
  impl_->due.erase(it);
  return true;
}

}  // namespace base
