// Conversions of the protocol's millisecond time and seconds duration.
#pragma once

#include <cstdint>

#include "base/duration.h"
#include "base/time.h"
#include "protocol/oxbeam1/common.h"

namespace oxbeam1 {

// The point in time, in the local zone; 0 gives the zero time (year 1).
base::Time ToTime(Time t);

// The point in time counted from the Unix epoch. 0 counts from the zero time.
int64_t UnixSeconds(Time t);
int64_t UnixMilliseconds(Time t);
int64_t UnixMicroseconds(Time t);

inline bool IsZero(Time t) { return t == 0; }
inline bool After(Time t, Time other) { return t > other; }
inline bool Before(Time t, Time other) { return t < other; }

// Whole seconds: the fraction is cut toward zero. A value beyond the range of a
// duration (or not a number) saturates rather than overflow.
base::Duration ToDuration(DurationSec d);

}  // namespace oxbeam1
