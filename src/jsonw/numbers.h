// Reading numbers from their decimal text.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace jsonw {

// A decimal floating-point number; tiny values round to zero or subnormals,
// huge ones are out of range. Errors read `parsing "text": invalid syntax` or
// `parsing "text": value out of range`.
base::Result<double> ParseFloat(std::string_view text);

// A decimal signed integer, all of `text`.
base::Result<int64_t> ParseInt64(std::string_view text);

}  // namespace jsonw
