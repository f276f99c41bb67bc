// Log levels, most to least severe. A module logs a record whose level is at
// most the module's own, so DEBUG enables everything and CRITICAL only itself.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"

namespace logging {

enum Level : int { CRITICAL = 0, ERROR = 1, WARNING = 2, NOTICE = 3, INFO = 4, DEBUG = 5 };

// "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"; "UNKNOWN" otherwise.
std::string_view LevelName(Level level);

// A level prints as its name with %s and %v, as its number with %d.
void FormatValue(std::string& out, const Level& level, const base::FormatSpec& spec);

}  // namespace logging
