/*
 * Maps a logging operation to the backend's level and to the external handler's level; both treat
 * kProfile as debug, but only the handler's scale keeps kFatal apart from kCritical.
 */
#include "logger/logger.h"

namespace logger {

logging::Level BackendLevel(Op op) {
  switch (op) {
    case Op::kDebug:
    case Op::kProfile: return logging::DEBUG;
    case Op::kInfo: return logging::INFO;
    case Op::kNotice: return logging::NOTICE;
    case Op::kWarning: return logging::WARNING;
    case Op::kError: return logging::ERROR;
    case Op::kCritical:
    case Op::kFatal: return logging::CRITICAL;
  }
  return logging::CRITICAL;
}

LogLevel HandlerLevel(Op op) {
  switch (op) {
    case Op::kDebug:
    case Op::kProfile: return LogLevel::DEBUG;
    case Op::kInfo: return LogLevel::INFO;
    case Op::kNotice: return LogLevel::NOTICE;
    case Op::kWarning: return LogLevel::WARN;
    case Op::kError: return LogLevel::ERROR;
    case Op::kCritical: return LogLevel::CRITICAL;
    case Op::kFatal: return LogLevel::FATAL;
  }
  // Reached only for a value outside the enumerators, which is reported at the highest level.
  return LogLevel::FATAL;
}

}  // namespace logger
