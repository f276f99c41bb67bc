/*
 * Serves cached-value owners by comparing the value's age with two tolerances and joining or
 * starting a shared background fetch when it is too old. Do picks the path, launchBackgroundFetch
 * hands out the one running fetch, and runFetch completes it on the executor and wakes the
 * waiters.
 */
#include "libtarn/md/fetch_decider.h"

#include <mutex>
#include <utility>

#include "base/event.h"
#include "libtarn/context/request_id.h"
#include "libtarn/context/shared_executor.h"
#include "logger/tags.h"

namespace libtarn {

// Must be owned by a shared_ptr, because the submitted task takes its own reference through
// shared_from_this.
struct fetchDecider::State : std::enable_shared_from_this<fetchDecider::State> {
  std::shared_ptr<const clockGetter> clocks;
  std::shared_ptr<logger::Logger> log;
  Fetcher fetcher;
  // Held as a plain pointer, so the key must outlive the decider and any fetch still running.
  const base::ContextKey<std::string>* tagKey;
  std::string tagName;

  // A running fetch: its ready event and its error slot, set together.
  struct Fetch {
    base::Event ready;
    base::Error err;
  };
  // Guards `running`. Testing it and setting it under one lock is what keeps two callers from
  // starting two fetches.
  std::mutex lock;
  std::shared_ptr<Fetch> running;

  std::shared_ptr<Fetch> launchBackgroundFetch(const base::Context& ctx);
  void runFetch(const std::shared_ptr<Fetch>& fetch, const std::string& requestID);
};

fetchDecider::fetchDecider(std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log,
                           Fetcher fetcher, const base::ContextKey<std::string>& tagKey, std::string tagName)
    : state_(std::make_shared<State>()) {
  state_->clocks = std::move(clocks);
  state_->log = std::move(log);
  state_->fetcher = std::move(fetcher);
  state_->tagKey = &tagKey;
  state_->tagName = std::move(tagName);
}

std::shared_ptr<fetchDecider::State::Fetch> fetchDecider::State::launchBackgroundFetch(const base::Context& ctx) {
  std::lock_guard guard(lock);
  if (running) {
    log->CDebugf(ctx, "Waiting on existing fetch");
    return running;
  }
  running = std::make_shared<Fetch>();
  std::string id;
  if (auto made = MakeRandomRequestID(); made.ok()) {
    id = *made;
  } else {
    log->Warning("Couldn't generate a random request ID: %v", made.error());
  }
  log->CDebugf(ctx, "Spawning fetch in background with tag:%s=%v", tagName, id);
  auto self = shared_from_this();
  auto fetch = running;
  // Submitted with the lock held, so the task must not run inside Submit: runFetch takes the same
  // lock to finish.
  if (!SharedExecutor().Submit([self, fetch, id] { self->runFetch(fetch, id); })) {
    // The process is shutting down: end the fetch here so no waiter hangs.
    fetch->err = base::ContextCanceled();
    fetch->ready.Set();
    running.reset();
  }
  return fetch;
}

void fetchDecider::State::runFetch(const std::shared_ptr<Fetch>& fetch, const std::string& requestID) {
  base::Context ctx = logger::NewContextWithLogTags(base::Context::Background(),
                                                    {{logger::TagKey(*tagKey), tagName}});
  ctx = ctx.WithValue(*tagKey, requestID);
  std::shared_ptr<base::Clock> clock = clocks->Clock();
  auto [limited, cancel] = ctx.WithTimeout(kFetchTimeout, *clock);
  // Runs without the lock, so other callers can join this fetch meanwhile.
  base::Error err = fetcher(limited);
  cancel();

  std::lock_guard guard(lock);
  log->CDebugf(limited, "Finished fetch: %+v", err);
  fetch->err = err;
  fetch->ready.Set();
  // Clears the slot so that the next stale call starts a new fetch; waiters hold their own
  // reference to this one.
  running.reset();
}

base::Error fetchDecider::Do(const base::Context& ctx, base::Duration bgTolerance, base::Duration blockTolerance,
                             base::Time cachedTimestamp) {
  const base::Duration age = state_->clocks->Clock()->Now() - cachedTimestamp;
  // With tolerances of 10 and 60 seconds, age 61 waits, 60 refreshes in the background and 10 uses
  // the cache.
  if (cachedTimestamp.IsZero() || age > blockTolerance) {
    state_->log->CDebugf(ctx, "Blocking on fetch; cached data is %s old", age);
    auto fetch = state_->launchBackgroundFetch(ctx);
    // Index 0 is the ready event. Otherwise the caller's context ended: it stops waiting, but the
    // fetch goes on for the others.
    if (base::WaitAny({&fetch->ready, &ctx.Done()}) != 0) return ctx.Err();
    // The slot is written before the event is set and never again.
    return fetch->err;
  }
  if (age > bgTolerance) {
    state_->log->CDebugf(ctx, "Cached data is %s old", age);
    (void)state_->launchBackgroundFetch(ctx);  // runs on; its result refreshes the owner's cache
    return {};
  }
  state_->log->CDebugf(ctx, "Using cached data from %s ago", age);
  return {};
}

}  // namespace libtarn
