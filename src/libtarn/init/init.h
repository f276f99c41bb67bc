// Start-up: the library's logger, then every component built into a new
// registry in a fixed order, while the console interrupt reaches the front
// end's callback.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/config/init_params.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class OxbeamServiceCn;

// Runs once per interrupt, from the call to Init until the process ends, on
// the thread that delivers the console's events; must be safe to call from
// any thread, more than once.
using InterruptCallback = std::function<void()>;

// The library's logger. With a log file that cannot be set up, both the
// logger and the error come back.
base::Result<std::shared_ptr<logger::Logger>> InitLogWithPrefix(const InitParams& params, const Context& ctx,
                                                                const std::string& prefix,
                                                                const std::string& defaultLogPath);
// With the prefix "tarn" and the context's default log path.
base::Result<std::shared_ptr<logger::Logger>> InitLog(const InitParams& params, const Context& ctx);

// Builds the registry on a thread of its own and waits for it, or for the
// first interrupt, which fails with "interrupt"; a construction given up on is
// cancelled, and the process joins its thread as it exits. A null service
// factory means the standard one. The context must outlive the process's use
// of the registry.
base::Result<std::shared_ptr<Config>> InitWithLogPrefix(const base::Context& ctx, std::shared_ptr<Context> env,
                                                        InitParams params, std::shared_ptr<OxbeamServiceCn> serviceCn,
                                                        InterruptCallback onInterrupt,
                                                        std::shared_ptr<logger::Logger> log,
                                                        const std::string& prefix);
// With the prefix "tarn".
base::Result<std::shared_ptr<Config>> Init(const base::Context& ctx, std::shared_ptr<Context> env,
                                           InitParams params, std::shared_ptr<OxbeamServiceCn> serviceCn,
                                           InterruptCallback onInterrupt, std::shared_ptr<logger::Logger> log);

// The construction itself, on the caller's thread, with the service factory
// (null for the standard one); no registry on failure.
base::Result<std::shared_ptr<Config>> doInit(const base::Context& ctx, Context& env, const InitParams& params,
                                             std::shared_ptr<OxbeamServiceCn> serviceCn,
                                             std::shared_ptr<logger::Logger> log, const std::string& prefix);

// The orderly end: every folder engine syncs, within the context's time,
// then the registry shuts down in its order even when a sync failed, so the
// caller learns of writes that may be lost. Errors are combined; the registry
// is not usable after.
base::Error Shutdown(const base::Context& ctx, Config& config);

}  // namespace libtarn
