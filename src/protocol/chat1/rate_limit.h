// A server's report on one rate limit, and its JSON form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/chat1/common.h"

namespace chat1 {

// One JSON object with the keys "name", "callsRemaining", "windowReset" and
// "maxCalls", in that order.
std::string MarshalJSON(const RateLimit& limit);

// Reads that object (missing keys and null values stay zero, unknown keys are
// skipped; JSON null changes nothing). On error `limit` is left unchanged.
base::Error UnmarshalJSON(std::string_view json, RateLimit& limit);

}  // namespace chat1
