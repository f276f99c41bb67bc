// The trace lines of the global context: its logger, clock and verbose-debug log.
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "libob/globals/global_context.h"
#include "libob/util/vdebug_log.h"
#include "logger/logger.h"

namespace libob {
namespace {

template <typename... Args>
void DebugAt(logger::Logger& log, const Where& where, std::string_view format, const Args&... args) {
  log.Logv(logger::Op::kDebug, nullptr, logger::FormatAt(format, where), logging::ArgList(args...));
}

}  // namespace

TraceExit GlobalContext::Trace(std::string_view name, const base::Error* err, Where where) const {
  return libob::Trace(*log_, name, err, where);
}

TraceExit GlobalContext::CTrace(const base::Context& ctx, std::string_view name, const base::Error* err,
                                Where where) const {
  return libob::CTrace(ctx, *log_, name, err, where);
}

TraceExit GlobalContext::CTraceTimed(const base::Context& ctx, std::string_view name, const base::Error* err,
                                     Where where) const {
  return libob::CTraceTimed(ctx, *log_, name, err, Clock(), where);
}

TraceExit GlobalContext::TraceOK(std::string_view name, const bool* ok, Where where) const {
  return libob::TraceOK(*log_, name, ok, where);
}

TraceExit GlobalContext::CTraceOK(const base::Context& ctx, std::string_view name, const bool* ok,
                                  Where where) const {
  return libob::CTraceOK(ctx, *log_, name, ok, where);
}

TraceExit GlobalContext::CVTrace(const base::Context& ctx, VDebugLevel level, std::string_view name,
                                 const base::Error* err, Where where) const {
  VDebugLog& vdl = GetVDebugLog();
  vdl.CLogf(ctx, level, logger::FormatAt("+ %s", where), name);
  return TraceExit([&vdl, ctx, level, name = std::string(name), err, where] {
    vdl.CLogf(ctx, level, logger::FormatAt("- %s -> %v", where), name, ErrToOk(*err));
  });
}

TraceExit GlobalContext::CVTraceOK(const base::Context& ctx, VDebugLevel level, std::string_view name, const bool* ok,
                                   Where where) const {
  VDebugLog& vdl = GetVDebugLog();
  vdl.CLogf(ctx, level, logger::FormatAt("+ %s", where), name);
  return TraceExit([&vdl, ctx, level, name = std::string(name), ok, where] {
    vdl.CLogf(ctx, level, logger::FormatAt("- %s -> %v", where), name, *ok);
  });
}

TraceExit GlobalContext::ExitTrace(std::string_view name, const base::Error* err, Where where) const {
  return TraceExit([log = log_, name = std::string(name), err, where] {
    DebugAt(*log, where, "| %s -> %s", name, ErrToOk(*err));
  });
}

TraceExit GlobalContext::ExitTraceOK(std::string_view name, const bool* ok, Where where) const {
  return TraceExit([log = log_, name = std::string(name), ok, where] { DebugAt(*log, where, "| %s -> %v", name, *ok); });
}

}  // namespace libob
