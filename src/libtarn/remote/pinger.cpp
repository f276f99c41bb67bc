/*
 * Runs each ping schedule on its own thread and replaces or ends it through a cancelable context.
 * resetTicker cancels the current loop, joins finished ones and starts the next, while run pings,
 * waits for a tick or the cancel, and finally marks itself done. tickerMu_ guards the loop list,
 * the cancel function and the done flags.
 */
#include "libtarn/remote/pinger.h"

#include <optional>
#include <utility>

#include "base/event.h"

namespace libtarn {

pinger::pinger(std::string name, PingFunc doPing, base::Duration timeout, std::shared_ptr<logger::Logger> log,
               base::Clock& clock)
    : name_(std::move(name)), doPing_(std::move(doPing)), timeout_(timeout), log_(std::move(log)), clock_(clock) {}

pinger::~pinger() { stop(); }

void pinger::resetTicker(int intervalSeconds) {
  std::lock_guard lock(tickerMu_);
  if (tickerCancel_) {
    tickerCancel_();
    tickerCancel_ = nullptr;
  }
  if (stopped_) return;
  reapLocked();
  log_->Debug("%s: Starting new ping ticker with interval %d", name_, intervalSeconds);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  tickerCancel_ = cancel;
  auto done = std::make_shared<bool>(false);
  loops_.push_back(Loop{std::thread([this, ctx = ctx, intervalSeconds, done] { run(ctx, intervalSeconds, done); }),
                        done});
}

void pinger::cancelTicker() {
  std::lock_guard lock(tickerMu_);
  if (tickerCancel_) {
    tickerCancel_();
    tickerCancel_ = nullptr;
  }
}

void pinger::pingOnce(const base::Context& ctx) {
  auto [pingCtx, cancel] = ctx.WithTimeout(timeout_, clock_);
  doPing_(pingCtx);
  // Releases the time limit's timer as soon as the ping returns.
  cancel();
}

void pinger::run(const base::Context& ctx, int intervalSeconds, std::shared_ptr<bool> done) {
  // The ticks count from the loop's start.
  base::Time next = clock_.Now() + base::kSecond * intervalSeconds;
  pingOnce(ctx);
  if (intervalSeconds > 0) {
    const base::Duration period = base::kSecond * intervalSeconds;
    for (;;) {
      base::Event tick;
      std::unique_ptr<base::Timer> timer = clock_.AfterFunc(next - clock_.Now(), [tick] { tick.Set(); });
      const int woke = base::WaitAny({&tick, &ctx.Done()});
      timer->Stop();
      if (woke != 0) {
        log_->Debug("%s: stopping ping ticker", name_);
        break;
      }
      pingOnce(ctx);
      // With a 10 s period, if the tick due at 20 s has a ping lasting until 45 s, next moves to
      // 30 and then 40. One late ping follows at once, and the one after it is due at 50.
      next = next + period;
      // Ticks that fell due during the ping collapse into one.
      const base::Time now = clock_.Now();
      while (next + period <= now) next = next + period;
    }
  }
  std::lock_guard lock(tickerMu_);
  *done = true;
}

void pinger::reapLocked() {
  for (auto it = loops_.begin(); it != loops_.end();) {
    if (*it->done) {
      // Joining under the lock cannot deadlock: done is set under the same lock as the loop's last
      // step, so that thread needs it no more.
      it->thread.join();
      it = loops_.erase(it);
    } else {
      ++it;
    }
  }
}

void pinger::stop() {
  std::vector<Loop> loops;
  {
    std::lock_guard lock(tickerMu_);
    stopped_ = true;
    if (tickerCancel_) {
      tickerCancel_();
      tickerCancel_ = nullptr;
    }
    // The loops are taken out and joined without the lock, since each needs it to mark itself
    // done.
    loops.swap(loops_);
  }
  std::optional<Loop> own;
  for (Loop& loop : loops) {
    // A thread cannot join itself.
    if (loop.thread.get_id() == std::this_thread::get_id()) {
      own = std::move(loop);  // stop() from inside a ping: the loop ends on its own
    } else {
      loop.thread.join();
    }
  }
  if (!own) return;
  // The destructor's stop joins it.
  std::lock_guard lock(tickerMu_);
  loops_.push_back(std::move(*own));
}

}  // namespace libtarn
