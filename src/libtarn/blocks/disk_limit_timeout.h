// ErrDiskLimitTimeout: the write journal's wait for disk space timed out.
// The journal makes it; the block puts only recognise it and report it to
// the user once, clearing the flag so that no later layer reports it again.
#pragma once

#include "base/error.h"

namespace libtarn {

class ErrDiskLimitTimeout : public base::ErrorBase {
 public:
  virtual bool reportable() const = 0;
  // Errors are shared values; only this flag ever changes.
  virtual void clearReportable() const = 0;
};

}  // namespace libtarn
