#include "protocol/oxbeam1/time_conv.h"

#include <cmath>
#include <limits>

namespace oxbeam1 {
namespace {

// Milliseconds before the Unix epoch at which the zero time lies.
constexpr int64_t kZeroTimeUnixMillis = -base::Time::kUnixToInternal * 1000;

// Floor division: -1 ms lies in the second before the epoch.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

base::Time ToTime(Time t) {
  if (t == 0) return base::Time();
  return base::Time::FromUnixMilli(t).Local();
}

int64_t UnixSeconds(Time t) {
  if (t == 0) return -base::Time::kUnixToInternal;
  return FloorDiv(t, 1000);
}

int64_t UnixMilliseconds(Time t) { return t == 0 ? kZeroTimeUnixMillis : t; }

int64_t UnixMicroseconds(Time t) {
  // Saturates: the extreme millisecond counts do not fit in microseconds.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
  int64_t ms = UnixMilliseconds(t);
  if (ms > kMax) return std::numeric_limits<int64_t>::max();
  if (ms < -kMax) return std::numeric_limits<int64_t>::min();
  return ms * 1000;
}

base::Duration ToDuration(DurationSec d) {
  if (std::isnan(d)) return base::Duration();
  double whole = std::trunc(d);
  constexpr double kMaxSeconds = static_cast<double>(std::numeric_limits<int64_t>::max() / 1000000000);
  if (whole > kMaxSeconds) return base::Duration::Max();
  if (whole < -kMaxSeconds) return base::Duration(std::numeric_limits<int64_t>::min());
  return base::kSecond * static_cast<int64_t>(whole);
}

}  // namespace oxbeam1
