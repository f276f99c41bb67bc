// What the status conversions use of the client library's global context: its
// logger, for warnings, and the run mode of its settings.
#pragma once

#include <memory>
#include <string>

namespace libob {

class StatusLog {
 public:
  virtual ~StatusLog() = default;
  // "prod", "staging" or "devel".
  virtual std::string RunMode() const = 0;
  // One line at warning level; `line` is data, never a format.
  virtual void Warning(const std::string& line) = 0;
};

// The process's status log. Until the global context installs its own, the
// run mode is "prod" and warnings go to the client library's logger.
std::shared_ptr<StatusLog> GetStatusLog();
// Installs `log`; null restores the default. Safe while conversions run.
void SetStatusLog(std::shared_ptr<StatusLog> log);

}  // namespace libob
