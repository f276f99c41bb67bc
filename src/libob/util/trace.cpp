/*
 * Logs a "+" line when a traced call begins and a "-" line with its outcome when it ends. Each
 * trace function writes the first line at once and returns a TraceExit holding a closure for the
 * second. The closure reads the outcome through a pointer when it runs, so it reports the value at
 * the end of the call, not at its start.
 */
#include "libob/util/trace.h"

#include "base/format.h"

namespace libob {
namespace {

// Logs one DEBUG line with the caller's position, with or without a context.
template <typename... Args>
void DebugAt(logger::Logger& log, const base::Context* ctx, const Where& where, std::string_view format,
             const Args&... args) {
  log.Logv(logger::Op::kDebug, ctx, logger::FormatAt(format, where), logging::ArgList(args...));
}

}  // namespace

std::string ErrToOk(const base::Error& err) { return err ? "ERROR: " + err.Message() : "ok"; }

TraceExit& TraceExit::operator=(TraceExit&& other) noexcept {
  if (this != &other) {
    (*this)();
    // Emptying the source keeps the same exit line from being logged by both objects.
    exit_ = std::exchange(other.exit_, nullptr);
  }
  return *this;
}

void TraceExit::operator()() {
  // The closure is taken out before it runs, so a second call finds nothing and logs nothing.
  if (auto exit = std::exchange(exit_, nullptr)) exit();
}

TraceExit Trace(logger::Logger& log, std::string_view name, const base::Error* err, Where where) {
  DebugAt(log, nullptr, where, "+ %s", name);
  // The name is copied, but the logger and the error are only referred to, so both must outlive
  // the returned object. Keeping `where` gives both lines the same position.
  return TraceExit([&log, name = std::string(name), err, where] {
    DebugAt(log, nullptr, where, "- %s -> %s", name, ErrToOk(*err));
  });
}

TraceExit CTrace(const base::Context& ctx, logger::Logger& log, std::string_view name, const base::Error* err,
                 Where where) {
  DebugAt(log, &ctx, where, "+ %s", name);
  // The context is captured by value, so the exit line does not depend on the caller's object
  // still being there.
  return TraceExit([ctx, &log, name = std::string(name), err, where] {
    DebugAt(log, &ctx, where, "- %s -> %s", name, ErrToOk(*err));
  });
}

TraceExit CTraceTimed(const base::Context& ctx, logger::Logger& log, std::string_view name,
                      const base::Error* err, base::Clock& clock, Where where) {
  DebugAt(log, &ctx, where, "+ %s", name);
  // Taken after the entry line, so the time for logging that line is not counted.
  const base::Time start = clock.Now();
  return TraceExit([ctx, &log, name = std::string(name), err, &clock, start, where] {
    // The error goes straight to the format here, not through ErrToOk, so no "ERROR: " is put
    // before it.
    DebugAt(log, &ctx, where, "- %s -> %v [time=%s]", name, *err, clock.Since(start));
  });
}

TraceExit TraceOK(logger::Logger& log, std::string_view name, const bool* ok, Where where) {
  DebugAt(log, nullptr, where, "+ %s", name);
  // `ok` is read at exit like the error pointers above, so the variable must still exist then.
  return TraceExit([&log, name = std::string(name), ok, where] {
    DebugAt(log, nullptr, where, "- %s -> %v", name, *ok);
  });
}

TraceExit CTraceOK(const base::Context& ctx, logger::Logger& log, std::string_view name, const bool* ok,
                   Where where) {
  DebugAt(log, &ctx, where, "+ %s", name);
  return TraceExit([ctx, &log, name = std::string(name), ok, where] {
    DebugAt(log, &ctx, where, "- %s -> %v", name, *ok);
  });
}

void TimeLog(std::string_view name, base::Time start, base::Clock& clock,
             const std::function<void(std::string_view)>& out) {
  // `start` must come from the same clock, or the difference means nothing; where the text goes is
  // up to `out`.
  out(base::Format("time> %s: %s", name, clock.Since(start)));
}

}  // namespace libob
