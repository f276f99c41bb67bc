/*
 * Records a request's events as closures in a queue, oldest at the front, and turns them into text
 * when Events is called. One mutex guards the queue, the limit, the drop count and the two flags,
 * while the names are const and need no lock. The context functions at the end carry a trace along
 * with a request.
 */
#include "metricsutil/request_trace.h"

namespace metricsutil {
namespace {

inline constexpr base::ContextKey<std::shared_ptr<RequestTrace>> kTraceKey{"requestTrace"};

}  // namespace

RequestTrace::RequestTrace(std::string family, std::string title)
    : family_(std::move(family)), title_(std::move(title)) {}

// Zero or less means unlimited. Lowering the limit takes effect at once: with 5 events kept, a
// limit of 2 drops the oldest 3 and counts them.
void RequestTrace::SetMaxEvents(int n) {
  std::lock_guard lock(mu_);
  max_events_ = n > 0 ? static_cast<size_t>(n) : 0;
  while (max_events_ > 0 && events_.size() > max_events_) {
    events_.pop_front();
    ++dropped_;
  }
}

void RequestTrace::AddEvent(std::function<std::string()> event) {
  std::lock_guard lock(mu_);
  if (finished_) return;
  events_.push_back(std::move(event));
  // One removal is enough, since the queue was within the limit before this event.
  if (max_events_ > 0 && events_.size() > max_events_) {
    events_.pop_front();
    ++dropped_;
  }
}

void RequestTrace::SetError() {
  std::lock_guard lock(mu_);
  failed_ = true;
}

void RequestTrace::Finish() {
  std::lock_guard lock(mu_);
  finished_ = true;
}

bool RequestTrace::Failed() const {
  std::lock_guard lock(mu_);
  return failed_;
}

bool RequestTrace::Finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

std::vector<std::string> RequestTrace::Events() const {
  std::deque<std::function<std::string()>> events;
  {
    std::lock_guard lock(mu_);
    // Copies the closures so that formatting, which can run the arguments' own code, happens
    // without the lock. Each call formats all lines again.
    events = events_;
  }
  std::vector<std::string> lines;
  lines.reserve(events.size());
  for (const auto& event : events) lines.push_back(event());
  return lines;
}

int64_t RequestTrace::DroppedEvents() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

std::shared_ptr<RequestTrace> NewRequestTrace(std::string family, std::string title) {
  return std::make_shared<RequestTrace>(std::move(family), std::move(title));
}

base::Context NewContextWithTrace(const base::Context& ctx, std::shared_ptr<RequestTrace> trace) {
  return ctx.WithValue(kTraceKey, std::move(trace));
}

const std::shared_ptr<RequestTrace>* TraceFromContext(const base::Context& ctx) { return ctx.Value(kTraceKey); }

}  // namespace metricsutil
