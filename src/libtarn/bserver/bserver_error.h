// The block servers' one error for a missing block: the local stores raise
// the file system's own missing-block error, and callers test the remote
// server's type whatever server they talk to.
#pragma once

#include "base/error.h"

namespace libtarn {

// A blockNonExistentError becomes a BServerErrorBlockNonExistent with the
// same text; every other error, and success, passes through as it is.
base::Error translateToBlockServerError(const base::Error& err);

}  // namespace libtarn
