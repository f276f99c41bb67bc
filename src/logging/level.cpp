/*
 * Gives levels their text; the range check in LevelName keeps the table index in bounds.
 */
#include "logging/level.h"

namespace logging {

std::string_view LevelName(Level level) {
  static constexpr std::string_view kNames[] = {"CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
  if (level < CRITICAL || level > DEBUG) return "UNKNOWN";
  return kNames[level];
}

void FormatValue(std::string& out, const Level& level, const base::FormatSpec& spec) {
  // Verbs other than these get the number, so INFO with %d is 4.
  if (spec.verb == 's' || spec.verb == 'v' || spec.verb == 'q') {
    base::AppendValue(out, LevelName(level), spec);
  } else {
    base::AppendValue(out, static_cast<int>(level), spec);
  }
}

}  // namespace logging
