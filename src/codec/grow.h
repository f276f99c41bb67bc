// Capacity growth for lists and output buffers: fast doubling for small lists
// of small elements, a quarter at a time for large ones, rounded to limit
// reallocation.
#pragma once

#include <cstddef>

namespace codec {

// The new capacity for a list of `old_capacity` elements of `element_size`
// bytes that must hold `more` (> 0) elements beyond its length.
size_t growCap(size_t old_capacity, size_t element_size, size_t more);

}  // namespace codec
