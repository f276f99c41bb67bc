// The push protocol's times and offsets. `Time` is the same millisecond count
// as oxbeam1's, so its conversions are oxbeam1's.
#pragma once

#include <optional>

#include "base/duration.h"
#include "base/time.h"
#include "protocol/oxbeam1/time_conv.h"
#include "protocol/pellum1/records.h"

namespace pellum1 {

using ::oxbeam1::After;
using ::oxbeam1::Before;
using ::oxbeam1::IsZero;
using ::oxbeam1::ToTime;
using ::oxbeam1::UnixMicroseconds;
using ::oxbeam1::UnixMilliseconds;
using ::oxbeam1::UnixSeconds;

// The absolute time; nothing when it is not used (0).
std::optional<base::Time> ToTime(const TimeOrOffset& t);
// The offset from now; nothing when it is not used (0).
std::optional<base::Duration> ToOffset(const TimeOrOffset& t);
bool IsZero(const TimeOrOffset& t);
// Whether the time, else now (read from `now`) plus the offset, lies before
// `instant`; false when neither is set.
bool Before(const TimeOrOffset& t, base::Time instant, base::Time now);
// The same with the system clock read at the call.
bool Before(const TimeOrOffset& t, base::Time instant);

}  // namespace pellum1
