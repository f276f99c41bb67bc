// What both remote server clients build their connections from: the options
// they share (the library's log tags and error wrapper, a constant reconnect
// back-off) and the connection's log output over a component logger.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/duration.h"
#include "logger/logger.h"
#include "rpc/connection.h"
#include "rpc/log.h"

namespace libtarn {

// Log tags as call tags, the library's error wrapper for served calls, a
// reconnect back-off of `reconnectWait` that never gives up, the
// connection's default command back-off, and `clock` for the waits.
rpc::ConnectionOpts remoteConnectionOpts(base::Duration reconnectWait, base::Clock& clock);

std::shared_ptr<rpc::LogOutput> loggerLogOutput(std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
