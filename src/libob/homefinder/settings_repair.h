// The one-time repair that moves the key files and other files that earlier
// versions kept in the roaming application-data folder to the product folder.
#pragma once

#include <string>

#include "base/result.h"
#include "libob/homefinder/home_finder.h"
#include "libob/util/pause.h"
#include "logger/logger.h"

namespace libob {

// Runs only in run mode "prod". The key files ("*.mpack", "*.ss") are copied
// first, all or none; only then are the sources and the other files (not
// browser caches, locks or logs) moved.
base::Error RemoteSettingsRepairman(std::shared_ptr<logger::Logger> log, ConfigGetter home, RunModeGetter run_mode,
                                    const Pause& pause = SleepPause);

// Moves the key files from old_dir to new_dir unless new_dir already holds a
// "*.ss" file; true when there were key files to move.
base::Result<bool> moveKeyFiles(logger::Logger& log, const std::string& old_dir, const std::string& new_dir);

// Moves every other entry of old_dir; failures are only logged.
void moveNonChromiumFiles(logger::Logger& log, const std::string& old_dir, const std::string& new_dir,
                          const Pause& pause = SleepPause);

}  // namespace libob
