/*
 * Asks the configuration for a logger under the module's name and falls back to the null logger,
 * so callers can log without checking the pointer.
 */
#include "libtarn/rekey/rekey_log.h"

#include "libtarn/config/config.h"
#include "logger/single_context.h"

namespace libtarn {

std::shared_ptr<logger::Logger> rekeyLogger(const Config& config, const std::string& module) {
  if (std::shared_ptr<logger::Logger> log = config.MakeLogger(module)) return log;
  return logger::NewNull();
}

}  // namespace libtarn
