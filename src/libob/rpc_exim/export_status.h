// Turning any error into the protocol Status that carries it across an RPC
// connection.
#pragma once

#include <optional>

#include "base/error.h"
#include "protocol/oxbeam1/common.h"

namespace libob {

// No status for no error. The end-of-stream value and the incorrect-key value
// are recognised by identity; an error kind that states its own status gives
// that (only the outermost error is asked); anything else goes as the generic
// status with its message.
std::optional<oxbeam1::Status> ExportErrorAsStatus(const base::Error& err);

}  // namespace libob
