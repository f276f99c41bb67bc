/*
 * Assembles prefix, optional date and time, and the formatted record into one string, so that only
 * console calls and a single write happen under the lock.
 */
#include "logging/log_backend.h"

#include "base/time_format.h"
#include "logging/registry.h"

namespace logging {
namespace {

// Console attributes by level, CRITICAL first; 7 is the console's default.
constexpr uint16_t kLevelAttributes[] = {5, 4, 6, 2, 7, 3};
constexpr uint16_t kDefaultAttribute = 7;

}  // namespace

base::Error LogBackend::Log(Level level, Record& record) {
  TARN_ASSIGN_OR_RETURN(std::string_view formatted, record.Formatted());
  std::string line = prefix_;
  if (flags_ & (kDate | kTime)) {
    base::Time now = Now();
    if (flags_ & kDate) base::AppendTime(line, now, "%Y/%m/%d ");
    if (flags_ & kTime) base::AppendTime(line, now, "%H:%M:%S ");
  }
  line += formatted;
  // A record that already ends in a newline does not get a second one.
  if (line.empty() || line.back() != '\n') line += '\n';

  const bool colored = Color && console_ && level >= CRITICAL && level <= DEBUG;
  // Held across both attribute calls as well, so that another thread's line cannot be written in
  // this line's colour.
  BackendWriteLock lock;
  if (colored) console_(kLevelAttributes[level]);
  base::Error err = out_->Write(line);
  if (colored) console_(kDefaultAttribute);
  return err;
}

}  // namespace logging
