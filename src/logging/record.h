// Record: one log call on its way through the backends.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/time.h"
#include "logging/level.h"

namespace logging {

// `text` with its control characters written as escapes ("\n", "\r",
// "\x1b", "\u009b"), as every log message is: one line that cannot steer a
// terminal. A final newline stays; tabs stay.
void EscapeControls(std::string& text);

// A log format together with the place of the call that gave it. Converting a
// text to a FormatAt captures the caller's position, so `log.Infof("x %d", 1)`
// reports the line it stands on. A helper that logs on behalf of its caller
// takes a FormatAt itself and passes it on.
struct FormatAt {
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  FormatAt(const S& format,  // NOLINT: implicit by design.
           std::source_location where = std::source_location::current())
      : text(format), where(where) {}

  std::string_view text;
  std::source_location where;
};

// A value that logs as something else (a secret as a placeholder, say).
template <typename T>
concept Redactor = requires(const T& v) { v.Redacted(); };

// What a log argument prints as: its Redacted() value when it has one. A
// redacted value may be a temporary, so use the result within one call.
template <typename T>
decltype(auto) RedactedArg(const T& value) {
  if constexpr (Redactor<T>) {
    return value.Redacted();
  } else {
    return (value);
  }
}

// Type-erased views of the arguments, for the entries that take a span. The
// views refer to the arguments, so use the list within the same expression:
//   Logv(level, format, ArgList(RedactedArg(args)...));
template <typename... Args>
std::array<base::FormatArg, sizeof...(Args)> ArgList(const Args&... args) {
  return {base::FormatArg(args)...};
}

// The first argument of a call without a format, with the caller's position.
// It refers to the argument (or holds its redacted text), so it stays where it
// was made.
class ArgAt {
 public:
  template <typename T>
  ArgAt(const T& value,  // NOLINT: implicit by design.
        std::source_location where = std::source_location::current())
      : arg(Pick(value)), where(where) {}
  ArgAt(const ArgAt&) = delete;
  ArgAt& operator=(const ArgAt&) = delete;

 private:
  std::string redacted_;

  template <typename T>
  base::FormatArg Pick(const T& value) {
    if constexpr (Redactor<T>) {
      redacted_ = base::ToString(value.Redacted());
      return base::FormatArg(redacted_);
    } else {
      return base::FormatArg(value);
    }
  }

 public:
  const base::FormatArg arg;
  const std::source_location where;
};

// The arguments in their default form, separated by single spaces.
std::string JoinArgs(std::span<const base::FormatArg> args);

class Formatter;

// A record refers to the arguments of its call and lives only as long as the
// call: backends format it and write it before the call returns.
class Record {
 public:
  Record(uint64_t id, base::Time time, std::string_view module, logging::Level level,
         std::optional<std::string_view> format, std::span<const base::FormatArg> args,
         std::source_location where)
      : ID(id), Time(time), Module(module), Level(level), Args(args), Where(where), fmt_(format) {}

  uint64_t ID;
  base::Time Time;
  std::string_view Module;
  logging::Level Level;
  std::span<const base::FormatArg> Args;
  // The call site that the record reports.
  std::source_location Where;

  // The arguments applied to the format, or without one the arguments in their
  // default form separated by spaces, with control characters written as
  // escapes ("\n", "\r", "\x1b", "\u009b"; a final newline stays). Built once.
  const std::string& Message();

  // The line the record's formatter makes of it. Built once; formatter errors
  // are returned and leave the cache empty.
  base::Result<std::string_view> Formatted();

  // The formatter must outlive the record (backends hold theirs).
  void SetFormatter(Formatter* formatter) { formatter_ = formatter; }

 private:
  std::optional<std::string_view> fmt_;
  std::optional<std::string> message_;
  Formatter* formatter_ = nullptr;
  std::optional<std::string> formatted_;
};

// Turns records into text.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual base::Error Format(Record& record, std::string& out) = 0;
};

}  // namespace logging
