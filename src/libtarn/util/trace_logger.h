// traceLogger: a component's logger together with the request trace lines it
// adds to the operations it serves. Components usually keep two: `log`, and
// `deferLog` (CloneWithAddedDepth(1)) for the lines they write on the way out
// of a function.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "logger/logger.h"
#include "metricsutil/request_trace.h"

namespace libtarn {

class traceLogger {
 public:
  explicit traceLogger(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}

  logger::Logger* operator->() const { return log_.get(); }
  logger::Logger& operator*() const { return *log_; }
  const std::shared_ptr<logger::Logger>& get() const { return log_; }
  traceLogger CloneWithAddedDepth(int depth) const { return traceLogger(log_->CloneWithAddedDepth(depth)); }

  // Adds a lazily formatted event to the request trace ctx carries; nothing
  // without one. Nothing is written to the log.
  template <typename... Args>
  void LazyTrace(const base::Context& ctx, std::string format, Args... args) const {
    if (const auto* trace = metricsutil::TraceFromContext(ctx)) (*trace)->LazyPrintf(std::move(format), std::move(args)...);
  }

 private:
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace libtarn
