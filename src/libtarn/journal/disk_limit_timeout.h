// ErrDiskLimitTimeout: a block put that got no disk space in time. The write
// journal makes it; the reporter tells the user when it is reportable.
#pragma once

#include <cstdint>
#include <string>

#include "base/duration.h"
#include "base/error.h"

namespace libtarn {

class ErrDiskLimitTimeout : public base::ErrorBase {
 public:
  std::string Message() const override;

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
  // Whether the user is told; the journal server sets it.
  bool reportable = false;
};

}  // namespace libtarn
