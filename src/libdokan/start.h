// Start: the whole life of the mount. It opens the log, starts the file
// system, writes the service-info file, builds the drive and mounts it with
// retries, then waits until an interrupt (or the unmount file) ends it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "libdokan/fs.h"
#include "libdokan/mounter.h"
#include "libdokan/start_options.h"

namespace libtarn {
class Config;
class Context;
}

namespace libdokan {

// What Start returns on failure: 1 before mounting, 2 for a mount failure
// in force mode or at a mount point that something else occupies.
struct StartError {
  int Code = 0;
  std::string Message;
};

// Seams for tests; defaults run the real thing.
struct StartHooks {
  Sleeper sleep;
  // Called once the drive is mounted, with its directory, or with "" once
  // skip mode waits for the interrupt.
  std::function<void(const std::string& dir)> mounted;
};

// Returns only when the program is to exit.
std::optional<StartError> Start(StartOptions options, std::shared_ptr<libtarn::Context> env,
                                StartHooks hooks = {});

// The drive's parts over a started registry.
FSParts NewFSParts(libtarn::Config& config, std::shared_ptr<logger::Logger> log);

}  // namespace libdokan
