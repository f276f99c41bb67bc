// Integer division that rounds toward negative infinity, as calendar and
// clock arithmetic needs for times before the epoch.
#pragma once

#include <cstdint>

namespace base {

inline int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace base
