// Request traces: a record of one request's notable events, kept only while
// tracing is switched on. Event lines are formatted when read, not when
// added, so a trace costs little until someone looks at it.
//
//   auto trace = metricsutil::NewRequestTrace("TARNOps", "Lookup");
//   trace->SetMaxEvents(25);
//   ctx = metricsutil::NewContextWithTrace(ctx, trace);
//   ...
//   if (auto* t = metricsutil::TraceFromContext(ctx)) (*t)->LazyPrintf("got %d", n);
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"

namespace metricsutil {

class RequestTrace {
 public:
  RequestTrace(std::string family, std::string title);

  // Keeps at most n events, the latest ones; earlier ones are counted as
  // dropped. Unlimited until set.
  void SetMaxEvents(int n);

  // Adds an event whose line is base::Format(format, args...) when read. The
  // arguments are copied.
  template <typename... Args>
  void LazyPrintf(std::string format, Args... args) {
    AddEvent([format = std::move(format), ... args = std::move(args)] { return base::Format(format, args...); });
  }

  // Marks the request as failed.
  void SetError();
  // Ends the trace; later events are ignored.
  void Finish();

  const std::string& Family() const { return family_; }
  const std::string& Title() const { return title_; }
  bool Failed() const;
  bool Finished() const;
  // The kept events' lines, oldest first.
  std::vector<std::string> Events() const;
  int64_t DroppedEvents() const;

 private:
  void AddEvent(std::function<std::string()> event);

  const std::string family_;
  const std::string title_;
  mutable std::mutex mu_;
  size_t max_events_ = 0;  // 0: unlimited
  std::deque<std::function<std::string()>> events_;
  int64_t dropped_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

std::shared_ptr<RequestTrace> NewRequestTrace(std::string family, std::string title);

base::Context NewContextWithTrace(const base::Context& ctx, std::shared_ptr<RequestTrace> trace);
// The trace ctx carries, or null.
const std::shared_ptr<RequestTrace>* TraceFromContext(const base::Context& ctx);

}  // namespace metricsutil
