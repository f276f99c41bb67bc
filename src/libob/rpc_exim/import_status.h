// Turning a protocol Status received from a peer back into the typed error that
// its code names.
#pragma once

#include <optional>

#include "base/error.h"
#include "protocol/oxbeam1/common.h"

namespace libob {

// No error for code 0 (or no status). The code alone picks the error kind; a
// code without one gives an AppStatusError that keeps everything the status
// holds. Malformed fields leave their member empty, some with a warning in the
// status log. Everything in the status is treated as data.
base::Error ImportStatusAsError(const oxbeam1::Status& status);
base::Error ImportStatusAsError(const std::optional<oxbeam1::Status>& status);

}  // namespace libob
