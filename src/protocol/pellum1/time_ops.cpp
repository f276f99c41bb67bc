/*
 * Reads a TimeOrOffset as a point in time, where 0 marks a field as unset and Time wins when both
 * fields are set.
 */
#include "protocol/pellum1/time_ops.h"

#include <limits>

namespace pellum1 {

std::optional<base::Time> ToTime(const TimeOrOffset& t) {
  if (t.Time == 0) return std::nullopt;
  return ToTime(t.Time);
}

std::optional<base::Duration> ToOffset(const TimeOrOffset& t) {
  if (t.Offset == 0) return std::nullopt;
  // Saturates: the extreme millisecond counts do not fit in nanoseconds.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000;
  // kMax is 9223372036854 ms. One more gives Duration::Max and one below -kMax gives the lowest
  // value, as the multiplication would overflow there.
  if (t.Offset > kMax) return base::Duration::Max();
  if (t.Offset < -kMax) return base::Duration(std::numeric_limits<int64_t>::min());
  return base::kMillisecond * t.Offset;
}

bool IsZero(const TimeOrOffset& t) { return t.Time == 0 && t.Offset == 0; }

bool Before(const TimeOrOffset& t, base::Time instant, base::Time now) {
  // Once Time is set, Offset is not looked at, even when this comparison is false. Equal instants
  // also give false.
  if (std::optional<base::Time> at = ToTime(t)) return *at < instant;
  if (std::optional<base::Duration> offset = ToOffset(t)) return now + *offset < instant;
  return false;
}

bool Before(const TimeOrOffset& t, base::Time instant) {
  return Before(t, instant, base::Time::SystemNow());
}

}  // namespace pellum1
