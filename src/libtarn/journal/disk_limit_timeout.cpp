/*
 * Builds the timeout error's text from the wait, the requested and available amounts and the
 * underlying error, without usage or limits.
 */
#include "libtarn/journal/disk_limit_timeout.h"

#include "base/format.h"

namespace libtarn {

std::string ErrDiskLimitTimeout::Message() const {
  return base::Format("Disk limit timeout of %s reached; requested %d bytes and %d files, %d bytes and %d files "
                      "available: %+v",
                      timeout, requestedBytes, requestedFiles, availableBytes, availableFiles, err);
}

}  // namespace libtarn
