/*
 * Builds the message texts of the hash errors from the values each one carries, at the time
 * Message is called.
 */
#include "tarnhash/errors.h"

#include "base/format.h"

namespace tarnhash {

std::string InvalidHashError::Message() const { return base::Format("Invalid hash %s", H); }

std::string UnknownHashTypeError::Message() const { return base::Format("Unknown hash type %s", T); }

std::string HashMismatchError::Message() const {
  return base::Format("Hash mismatch: expected %s, got %s", ExpectedH, ActualH);
}

}  // namespace tarnhash
