#include "base/clock.h"

#include <condition_variable>
#include <map>

#include "base/context.h"
#include "base/timer_service.h"

namespace base {

Error Clock::Sleep(const Context& ctx, Duration delay) {
  // A timer that came due at once would win over a context that already
  // ended: the wait below prefers its first event.
  if (Error err = ctx.Err(); err || delay <= Duration(0)) return err;
  Event done;
  std::unique_ptr<Timer> timer = AfterFunc(delay, [done] { done.Set(); });
  Error err = done.Wait(ctx);
  if (err) timer->Stop();
  return err;
}

Event Clock::After(Duration delay) {
  Event done;
  AfterFunc(delay, [done] { done.Set(); });
  return done;
}

Event Clock::AfterTime(Time t) {
  const Duration left = t - Now();
  return After(left > Duration(0) ? left : Duration(0));
}

namespace {

class ServiceTimer : public Timer {
 public:
  explicit ServiceTimer(TimerService::TimerId id) : id_(id) {}
  bool Stop() override { return TimerService::Global().Cancel(id_); }

 private:
  TimerService::TimerId id_;
};

class SystemClockImpl : public Clock {
 public:
  Time Now() override { return Time::SystemNow(); }
  std::unique_ptr<Timer> AfterFunc(Duration delay, std::function<void()> fn) override {
    return std::make_unique<ServiceTimer>(TimerService::Global().After(delay, std::move(fn)));
  }
  bool OutlivesContexts() const override { return true; }
};

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl* clock = new SystemClockImpl;
  return *clock;
}

struct FakeClock::Impl {
  std::mutex mu;
  std::condition_variable changed;
  Time now;
  uint64_t next_id = 1;
  std::map<std::pair<Time, uint64_t>, std::function<void()>> timers;
  std::map<uint64_t, Time> due;

  bool Cancel(uint64_t id) {
    std::function<void()> dropped;  // ends after the lock: it may stop timers of its own
    std::lock_guard lock(mu);
    auto it = due.find(id);
    if (it == due.end()) return false;
    auto armed = timers.find({it->second, id});
    dropped = std::move(armed->second);
    timers.erase(armed);
    due.erase(it);
    changed.notify_all();
    return true;
  }
};

namespace {

class FakeTimer : public Timer {
 public:
  FakeTimer(std::weak_ptr<FakeClock::Impl> clock, uint64_t id) : clock_(std::move(clock)), id_(id) {}
  bool Stop() override {
    auto clock = clock_.lock();
    return clock && clock->Cancel(id_);
  }

 private:
  std::weak_ptr<FakeClock::Impl> clock_;
  uint64_t id_;
};

}  // namespace

FakeClock::FakeClock() : FakeClock(Time::FromUnix(1257894000)) {}

FakeClock::FakeClock(Time start) : impl_(std::make_shared<Impl>()) { impl_->now = start; }

FakeClock::~FakeClock() = default;

Time FakeClock::Now() {
  std::lock_guard lock(impl_->mu);
  return impl_->now;
}

std::unique_ptr<Timer> FakeClock::AfterFunc(Duration delay, std::function<void()> fn) {
  // Only the local copy is used once the timer is armed: the timer may fire at
  // once on another thread, and whatever it wakes may end the clock's owner
  // before this call returns.
  std::shared_ptr<Impl> impl = impl_;
  uint64_t id;
  bool run_now = false;
  {
    std::lock_guard lock(impl->mu);
    id = impl->next_id++;
    if (delay <= Duration(0)) {
      run_now = true;
    } else {
      Time when = impl->now + delay;
      impl->timers.emplace(std::make_pair(when, id), std::move(fn));
      impl->due.emplace(id, when);
      impl->changed.notify_all();
    }
  }
  if (run_now) fn();
  return std::make_unique<FakeTimer>(impl, id);
}

void FakeClock::Advance(Duration d) {
  std::unique_lock lock(impl_->mu);
  const Time target = impl_->now + d;
  for (;;) {
    auto first = impl_->timers.begin();
    if (first == impl_->timers.end() || first->first.first > target) break;
    impl_->now = std::max(impl_->now, first->first.first);
    std::function<void()> fn = std::move(first->second);
    impl_->due.erase(first->first.second);
    impl_->timers.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;  // what it holds may stop timers of its own, which takes the lock
    lock.lock();
  }
  impl_->now = std::max(impl_->now, target);
  impl_->changed.notify_all();
}

int FakeClock::ArmedTimers() {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->timers.size());
}

bool FakeClock::WaitForTimers(int n, Duration timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout.chrono(),
                                 [&] { return static_cast<int>(impl_->timers.size()) >= n; });
}

}  // namespace base
