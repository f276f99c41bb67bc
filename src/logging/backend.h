// The interfaces records pass through on their way out.
//
// Backends are called from every logging task at once: a record is formatted
// on the caller's thread, outside any shared lock, and only the write of the
// finished line is serialised (BackendMutex(), see registry.h).
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "logging/level.h"
#include "logging/record.h"

namespace logging {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual base::Error Log(Level level, Record& record) = 0;
};

// A backend that decides by module and level what it writes.
class LeveledBackend : public Backend {
 public:
  virtual Level GetLevel(std::string_view module) = 0;
  virtual bool IsEnabledFor(Level level, std::string_view module) = 0;
  // The empty module name sets the default level.
  virtual void SetLevel(Level level, std::string_view module) = 0;
};

// Where a backend writes its lines: one call per line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view data) = 0;
};

// Writes to a file descriptor, all of the data or an error.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::Error Write(std::string_view data) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace logging
