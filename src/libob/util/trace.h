// Trace lines: an entry line "+ name" when an operation starts and an exit line
// "- name -> outcome" when it ends. Each call logs the entry line at once and
// returns a TraceExit, which logs the exit line when it goes out of scope (or
// when run earlier), reading the outcome at that moment:
//
//   base::Error err;
//   auto trace = Trace(log, "LevelDb::Nuke", &err);
//   err = DoIt();
//   return err;
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "logger/logger.h"

namespace libob {

// "ok", or "ERROR: " and the error's text.
std::string ErrToOk(const base::Error& err);

class [[nodiscard]] TraceExit {
 public:
  TraceExit() = default;
  explicit TraceExit(std::function<void()> exit) : exit_(std::move(exit)) {}
  TraceExit(TraceExit&& other) noexcept : exit_(std::exchange(other.exit_, nullptr)) {}
  TraceExit& operator=(TraceExit&& other) noexcept;
  ~TraceExit() { (*this)(); }

  // Logs the exit line now; later runs do nothing.
  void operator()();

 private:
  std::function<void()> exit_;
};

using Where = std::source_location;

// "+ %s", then "- %s -> %s" with ErrToOk of *err at exit.
TraceExit Trace(logger::Logger& log, std::string_view name, const base::Error* err,
                Where where = Where::current());
// The same with the context's log tags.
TraceExit CTrace(const base::Context& ctx, logger::Logger& log, std::string_view name, const base::Error* err,
                 Where where = Where::current());
// "- %s -> %v [time=%s]": the error itself and the time passed on `clock`.
TraceExit CTraceTimed(const base::Context& ctx, logger::Logger& log, std::string_view name,
                      const base::Error* err, base::Clock& clock, Where where = Where::current());
// "- %s -> %v" with *ok.
TraceExit TraceOK(logger::Logger& log, std::string_view name, const bool* ok, Where where = Where::current());
TraceExit CTraceOK(const base::Context& ctx, logger::Logger& log, std::string_view name, const bool* ok,
                   Where where = Where::current());

// Calls `out` with "time> %s: %s": the name and the time since `start`.
void TimeLog(std::string_view name, base::Time start, base::Clock& clock,
             const std::function<void(std::string_view)>& out);

}  // namespace libob
