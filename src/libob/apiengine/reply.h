// Reading what the API server puts in every reply: the upgrade message header
// and the application status.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/api/api.h"

namespace libob {

// The header decoded from standard Base64 with padding; the header's own
// text, and the decoding error in *err, when it does not decode.
std::string DecodeUpgradeMessage(std::string_view header, base::Error* err);

// The reply's "status" object, as itself and decoded. Anything but an object
// there is "Cannot parse server's 'status' field: %s".
base::Result<std::pair<jsonw::Wrapper, AppStatus>> ReplyStatus(const jsonw::Wrapper& reply);

}  // namespace libob
