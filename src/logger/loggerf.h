// Loggerf: four formatted operations over a Logger or an UnforwardedLogger,
// for code that wants no more than these.
#pragma once

#include <functional>
#include <memory>

#include "logger/logger.h"
#include "logger/standard.h"

namespace logger {

class Loggerf {
 public:
  using Sink = std::function<void(Op, const FormatAt&, std::span<const base::FormatArg>)>;

  explicit Loggerf(std::shared_ptr<Logger> logger)
      : sink_([logger](Op op, const FormatAt& format, std::span<const base::FormatArg> args) {
          logger->Logv(op, nullptr, format, args);
        }) {}
  explicit Loggerf(UnforwardedLogger logger)
      : sink_([logger](Op op, const FormatAt& format, std::span<const base::FormatArg> args) {
          logger.Logv(op, format, args);
        }) {}

#define TARN_LOGGERF_OP(Name, OP) TARN_LOGGER_FORMAT_OP(Name, OP, sink_)
  TARN_LOGGERF_OP(Debugf, Op::kDebug)
  TARN_LOGGERF_OP(Infof, Op::kInfo)
  TARN_LOGGERF_OP(Warningf, Op::kWarning)
  TARN_LOGGERF_OP(Errorf, Op::kError)
#undef TARN_LOGGERF_OP

 private:
  Sink sink_;
};

}  // namespace logger
