/*
 * A single switch turns a service log level into a logger operation; its default also catches raw
 * numbers cast to LogLevel, so every input yields one.
 */
#include "protocol/oxbeam1/log_ui.h"

namespace oxbeam1 {

logger::Op LogUiOp(LogLevel level) {
  switch (level) {
    case LogLevel::DEBUG: return logger::Op::kDebug;
    case LogLevel::INFO: return logger::Op::kInfo;
    case LogLevel::NOTICE: return logger::Op::kNotice;
    case LogLevel::WARN: return logger::Op::kWarning;
    case LogLevel::ERROR: return logger::Op::kError;
    case LogLevel::CRITICAL: return logger::Op::kCritical;
    default: return logger::Op::kWarning;
  }
}

}  // namespace oxbeam1
