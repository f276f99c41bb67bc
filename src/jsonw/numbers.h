// Reading numbers from their decimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jsonw {

// A decimal floating-point number; tiny values round to zero or subnormals,
// huge ones are out of range. Errors read `parsing "text": invalid syntax` or
// `parsing "text": value out of range`, quoting at most kExcerptBytes of the
// text (then followed by "...").
base::Result<double> ParseFloat(std::string_view text);

// A decimal signed integer, all of `text`.
base::Result<int64_t> ParseInt64(std::string_view text);

// How much of a number an error message shows: the text comes from outside
// and may be megabytes long.
inline constexpr size_t kExcerptBytes = 32;
// `text` whole when it is short, else its first kExcerptBytes and "...";
// with `quoted`, the part shown is quoted as %q does.
std::string NumberExcerpt(std::string_view text, bool quoted);

}  // namespace jsonw
