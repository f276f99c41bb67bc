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

  void Loop() {
    std::unique_lock lock(mu);
    for (;;) {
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
      lock.lock();
    }
  }
};

TimerService::TimerService() : impl_(new Impl) {
  std::thread([impl = impl_] { impl->Loop(); }).detach();
}

TimerService& TimerService::Global() {
  // Never destroyed: timers may be armed from static destructors.
  static TimerService* service = new TimerService;
  return *service;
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
  std::lock_guard lock(impl_->mu);
  auto it = impl_->due.find(id);
  if (it == impl_->due.end()) return false;
  impl_->queue.erase({it->second, id});
  impl_->due.erase(it);
  return true;
}

}  // namespace base
