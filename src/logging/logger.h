// The backend's module logger: turns a call into a record for one module and
// hands it to the installed backend (or to a backend of its own).
//
//   logging::Logger log = logging::MustGetLogger("md");
//   log.Infof("fetched %d revisions", n);
//   log.Warning("retrying", attempt);  // "retrying 2"
//
// Never pass outside text as a format; pass it as an argument.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "logging/backend.h"
#include "logging/record.h"

namespace logging {

class Logger {
 public:
  explicit Logger(std::string module) : Module(std::move(module)) {}

  std::string Module;

  // Gives this logger a backend of its own. The level check still asks the
  // installed backend.
  void SetBackend(std::shared_ptr<LeveledBackend> backend) { backend_ = std::move(backend); }

  bool IsEnabledFor(Level level) const;

#define TARN_LOGGING_LEVEL_OPS(Name, LEVEL)                         \
  template <typename... Args>                                       \
  void Name##f(FormatAt format, const Args&... args) {              \
    if (IsEnabledFor(LEVEL)) Logv(LEVEL, format, ArgList(RedactedArg(args)...)); \
  }                                                                 \
  template <typename... Args>                                       \
  void Name(ArgAt first, const Args&... rest) {                     \
    if (IsEnabledFor(LEVEL)) Emit(LEVEL, first, RedactedArg(rest)...); \
  }
  TARN_LOGGING_LEVEL_OPS(Critical, CRITICAL)
  TARN_LOGGING_LEVEL_OPS(Error, ERROR)
  TARN_LOGGING_LEVEL_OPS(Warning, WARNING)
  TARN_LOGGING_LEVEL_OPS(Notice, NOTICE)
  TARN_LOGGING_LEVEL_OPS(Info, INFO)
  TARN_LOGGING_LEVEL_OPS(Debug, DEBUG)
#undef TARN_LOGGING_LEVEL_OPS

  // Log at CRITICAL, then end the process with exit status 1.
  template <typename... Args>
  [[noreturn]] void Fatalf(FormatAt format, const Args&... args) {
    Criticalf(format, args...);
    Exit();
  }
  template <typename... Args>
  [[noreturn]] void Fatal(ArgAt first, const Args&... rest) {
    Emit(CRITICAL, first, RedactedArg(rest)...);
    Exit();
  }
  // Log at CRITICAL, then fail as a programming error with the message.
  template <typename... Args>
  [[noreturn]] void Panicf(FormatAt format, const Args&... args) {
    std::string text = base::Format(format.text, RedactedArg(args)...);
    Criticalf(FormatAt("%s", format.where), text);
    Abort(text);
  }
  template <typename... Args>
  [[noreturn]] void Panic(ArgAt first, const Args&... rest) {
    PanicWith(first, RedactedArg(rest)...);
  }

  // The type-erased entries: a format and its arguments, or arguments alone.
  void Logv(Level level, const FormatAt& format, std::span<const base::FormatArg> args);
  void Printv(Level level, std::source_location where, std::span<const base::FormatArg> args);

 private:
  template <typename... Args>
  void Emit(Level level, const ArgAt& first, const Args&... rest) {
    const std::array<base::FormatArg, 1 + sizeof...(Args)> list{first.arg, base::FormatArg(rest)...};
    Printv(level, first.where, list);
  }
  template <typename... Args>
  [[noreturn]] void PanicWith(const ArgAt& first, const Args&... rest) {
    const std::array<base::FormatArg, 1 + sizeof...(Args)> list{first.arg, base::FormatArg(rest)...};
    Printv(CRITICAL, first.where, list);
    Abort(JoinArgs(list));
  }
  void Log(Level level, std::optional<std::string_view> format, std::source_location where,
           std::span<const base::FormatArg> args);
  [[noreturn]] static void Exit();
  [[noreturn]] static void Abort(const std::string& text);

  std::shared_ptr<LeveledBackend> backend_;
};

// A logger for the module; it cannot fail.
Logger MustGetLogger(std::string module);

}  // namespace logging
