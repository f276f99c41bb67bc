/*
 * Builds the server's fixed errors and converts them to protocol statuses; each function returns a
 * newly made error, and its reason text serves as message, status name and description.
 */
#include "zevedadu/errors.h"

namespace zevedadu {

oxbeam1::Status zevedaDUError::ToStatus() const {
  return libob::MakeStatus(oxbeam1::StatusCode::SCGeneric, reason_, reason_);
}

base::Error errInvalidRemotePath() { return zevedaDUError("Invalid remote path"); }
base::Error errNoResult() { return zevedaDUError("Async result not found"); }
base::Error errNoSuchHandle() { return zevedaDUError("No such handle"); }
base::Error errOnlyRemotePathSupported() { return zevedaDUError("Only remote paths are supported for this operation"); }
base::Error errInvalidPathType() { return zevedaDUError("Invalid path type"); }

}  // namespace zevedadu
