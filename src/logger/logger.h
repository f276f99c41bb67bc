// Logger: the interface every component logs through.
//
//   std::shared_ptr<logger::Logger> log = logger::New("md");
//   log->Debug("fetched %d revisions", n);
//   log->CDebugf(ctx, "put block %s", id);  // with the context's tags
//
// Formats are printf-style (base/format.h); never pass outside text as one.
// Each record reports the line of the call. A helper that logs on behalf of
// its caller takes a FormatAt from its caller and passes it on.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "logging/level.h"
#include "logging/record.h"

namespace logger {

using logging::FormatAt;

// The logging operations, by what they do.
enum class Op { kDebug, kInfo, kNotice, kWarning, kError, kCritical, kFatal, kProfile };

// The level of an external handler (the protocol's log levels).
enum class LogLevel : int { DEBUG = 1, INFO = 2, NOTICE = 3, WARN = 4, ERROR = 5, CRITICAL = 6, FATAL = 7 };

logging::Level BackendLevel(Op op);
LogLevel HandlerLevel(Op op);

// Receives every message of a logger as well, with the same format and
// arguments (for a tagged message: "%s" and the message with its tags).
class ExternalHandler {
 public:
  virtual ~ExternalHandler() = default;
  virtual void Log(LogLevel level, std::string_view format, std::span<const base::FormatArg> args) = 0;
};

// Declares the formatted operation `Name`, which hands OP, the format and the
// arguments to `Target` (a member taking an Op, a FormatAt and a span).
#define TARN_LOGGER_FORMAT_OP(Name, OP, Target)                                   \
  template <typename... Args>                                                     \
  void Name(::logger::FormatAt format, const Args&... args) {                     \
    Target(OP, format, ::logging::ArgList(::logging::RedactedArg(args)...));       \
  }

class Logger {
 public:
  virtual ~Logger() = default;

#define TARN_LOGGER_CONTEXT_OP(Name, OP)                                        \
  template <typename... Args>                                                   \
  void Name(const base::Context& ctx, FormatAt format, const Args&... args) {   \
    Logv(OP, &ctx, format, logging::ArgList(logging::RedactedArg(args)...));    \
  }
#define TARN_LOGGER_PLAIN_OP(Name, OP) TARN_LOGGER_FORMAT_OP(Name, OP, LogPlain)
  TARN_LOGGER_CONTEXT_OP(CCriticalf, Op::kCritical)
  TARN_LOGGER_CONTEXT_OP(CDebugf, Op::kDebug)
  TARN_LOGGER_CONTEXT_OP(CErrorf, Op::kError)
  // Logs at CRITICAL and ends the process with exit status 1.
  TARN_LOGGER_CONTEXT_OP(CFatalf, Op::kFatal)
  TARN_LOGGER_CONTEXT_OP(CInfof, Op::kInfo)
  TARN_LOGGER_CONTEXT_OP(CNoticef, Op::kNotice)
  TARN_LOGGER_CONTEXT_OP(CWarningf, Op::kWarning)
  TARN_LOGGER_PLAIN_OP(Critical, Op::kCritical)
  TARN_LOGGER_PLAIN_OP(Debug, Op::kDebug)
  TARN_LOGGER_PLAIN_OP(Error, Op::kError)
  TARN_LOGGER_PLAIN_OP(Errorf, Op::kError)
  // Logs at CRITICAL and ends the process with exit status 1.
  TARN_LOGGER_PLAIN_OP(Fatalf, Op::kFatal)
  TARN_LOGGER_PLAIN_OP(Info, Op::kInfo)
  TARN_LOGGER_PLAIN_OP(Notice, Op::kNotice)
  TARN_LOGGER_PLAIN_OP(Profile, Op::kProfile)
  TARN_LOGGER_PLAIN_OP(Warning, Op::kWarning)
#undef TARN_LOGGER_PLAIN_OP
#undef TARN_LOGGER_CONTEXT_OP

  // A copy for helpers that log on behalf of their callers. Records report
  // the position their FormatAt carries, so the depth changes nothing here;
  // such helpers pass their caller's FormatAt on.
  virtual std::shared_ptr<Logger> CloneWithAddedDepth(int depth) = 0;
  // Chooses the line format ("default", "plain", "file", "fancy", or by the
  // console when empty) and DEBUG for the module when `debug`; remembers the
  // log file name for RotateLogFile.
  virtual void Configure(std::string_view style, bool debug, std::string_view filename) = 0;
  // Reopens the log file under the default rotation settings.
  virtual base::Error RotateLogFile() = 0;
  virtual void SetExternalHandler(std::shared_ptr<ExternalHandler> handler) = 0;

  // The entry every operation goes through; `ctx` is null for the operations
  // without a context.
  virtual void Logv(Op op, const base::Context* ctx, const FormatAt& format,
                    std::span<const base::FormatArg> args) = 0;

 private:
  void LogPlain(Op op, const FormatAt& format, std::span<const base::FormatArg> args) {
    Logv(op, nullptr, format, args);
  }
};

}  // namespace logger
