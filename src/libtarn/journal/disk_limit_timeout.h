// ErrDiskLimitTimeout: a block put that got no disk space in time. The write
// journal makes it; the journal server marks it reportable; the block puts
// report it and clear the flag; the reporter tells the user when it is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/duration.h"
#include "base/error.h"

namespace libtarn {

class ErrDiskLimitTimeout : public base::ErrorBase {
 public:
  std::string Message() const override;

  bool reportable() const { return reportable_.value.load(); }
  void markReportable() { reportable_.value.store(true); }
  // Errors are shared values; this flag is the only part that ever changes,
  // so that the first layer to report the error keeps later ones quiet.
  void clearReportable() const { reportable_.value.store(false); }

  base::Duration timeout;
  int64_t requestedBytes = 0;
  int64_t requestedFiles = 0;
  int64_t availableBytes = 0;
  int64_t availableFiles = 0;
  int64_t usageBytes = 0;
  int64_t usageFiles = 0;
  double limitBytes = 0;
  double limitFiles = 0;
  base::Error err;

 private:
  // A flag that copies take along, as they take every other field.
  struct CopyableFlag {
    CopyableFlag() = default;
    CopyableFlag(const CopyableFlag& other) : value(other.value.load()) {}
    CopyableFlag& operator=(const CopyableFlag& other) {
      value.store(other.value.load());
      return *this;
    }
    mutable std::atomic<bool> value{false};
  };
  CopyableFlag reportable_;
};

}  // namespace libtarn
