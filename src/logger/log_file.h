// The log file: one file that rotates by size or age, keeps a bounded number
// of old files beside it and, for the process's own log, takes over standard
// error.
//
// A rotated file of app.log is named app.log-<start>-<end>, both times in the
// compact form 20170815T140827-0700 (Z for a zero offset).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "logging/backend.h"

namespace logger {

struct LogFileConfig {
  std::string Path;
  // Rotate once the file holds more than this many bytes; only when > 0.
  int64_t MaxSize = 0;
  // Rotate once the file is older than this; only when not 0.
  base::Duration MaxAge;
  // Delete the oldest rotated files beyond this count (the current file
  // counts as one); only when > 0.
  int MaxKeepFiles = 0;
};

inline constexpr int64_t kDefaultMaxSize = int64_t{128} << 20;
inline constexpr base::Duration kDefaultMaxAge = base::kHour * 720;
inline constexpr int kDefaultMaxKeepFiles = 3;

// The time form of rotated names; the second is read in local time.
inline constexpr std::string_view kRotatedTimeLayout = "%Y%m%dT%H%M%S%Z";
inline constexpr std::string_view kRotatedTimeLayoutNoZone = "%Y%m%dT%H%M%S";

// True if the path can be queried, false (no error) if it does not exist.
base::Result<bool> FileExists(const std::string& path);
// Creates the folder of `path` and its missing parents, 0700.
base::Error MakeParentDirs(const std::string& path);
// Opens `path` for appending, creating it 0600 (and its folder); gives the descriptor.
base::Result<int> OpenLogFile(const std::string& path);

// The rotated files of `path`, oldest first.
base::Result<std::vector<std::string>> ScanOldLogFiles(const std::string& path);
// Deletes the oldest rotated files beyond config.MaxKeepFiles - 1.
base::Error DeleteOldLogFiles(const LogFileConfig& config);

class LogFileWriter : public logging::Writer {
 public:
  // `now` is the clock rotation runs by. With `redirect_stderr` every file it
  // opens becomes the process's standard error.
  LogFileWriter(std::function<base::Time()> now, bool redirect_stderr);
  ~LogFileWriter() override;

  // Closes the current file, takes the configuration and opens its file.
  base::Error Configure(LogFileConfig config);

  // Appends one line, then rotates when the file has grown past MaxSize or
  // aged past MaxAge: the line that triggers it ends the rotated file. When a
  // rotation fails the writer keeps writing to the file it has and tries again
  // a minute later.
  base::Error Write(std::string_view data) override;

  base::Error Close();

  // Waits for the background tasks (old-file deletion, warnings) started so far.
  void WaitForBackgroundTasks();

  static constexpr base::Duration kRetryDelay = base::kMinute;

 private:
  base::Error OpenLocked(base::Time now);
  void RotateLocked(base::Time now);
  void ReopenLocked(base::Time now);
  void StartTask(std::function<void()> task);

  std::function<base::Time()> now_;
  const bool redirect_stderr_;

  std::mutex mu_;
  LogFileConfig config_;
  int fd_ = -1;
  int64_t current_size_ = 0;
  base::Time current_start_;
  // After a failed rotation or reopen: not again before this time.
  base::Time retry_after_;
  // The current file is already renamed aside; a new one could not be opened.
  bool reopen_pending_ = false;

  std::mutex tasks_mu_;
  std::condition_variable tasks_done_;
  int tasks_running_ = 0;
  base::Executor executor_;
};

}  // namespace logger
