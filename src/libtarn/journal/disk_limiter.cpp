/*
 * Puts the unknown tracker type's number into the error's message.
 */
#include "libtarn/journal/disk_limiter.h"

#include "base/format.h"

namespace libtarn {

std::string unknownTrackerTypeError::Message() const {
  return base::Format("Unknown tracker type: %d", static_cast<int32_t>(typ));
}

}  // namespace libtarn
