/*
 * Converts between base::Time and FILETIME by shifting the epoch and rescaling. Whole seconds and
 * the fraction are handled apart, and anything finer than 100 ns is dropped.
 */
#include "platform/winapi/filetime.h"

namespace winapi {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kNanosPerTick = 100;
// Seconds from 0001-01-01 to 1601-01-01 and to 1970-01-01.
constexpr int64_t kInternalSeconds1601 = 50'491'123'200;
constexpr int64_t kUnixToFileTimeSeconds = base::Time::kUnixToInternal - kInternalSeconds1601;

}  // namespace

uint64_t FileTimeFromTime(base::Time t) {
  const int64_t seconds = t.InternalSeconds() - kInternalSeconds1601;
  // A negative count would turn into a huge value in the unsigned cast below.
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * kTicksPerSecond + t.Nanosecond() / kNanosPerTick;
}

base::Time TimeFromFileTime(uint64_t filetime) {
  if (filetime == 0) return base::Time::FromUnix(0);
  // Dividing first keeps the numbers small: even the largest FILETIME is about 1.8 × 10^12
  // seconds, well within int64_t.
  const auto seconds = static_cast<int64_t>(filetime / kTicksPerSecond);
  const auto nanos = static_cast<int64_t>(filetime % kTicksPerSecond) * kNanosPerTick;
  return base::Time::FromUnix(seconds - kUnixToFileTimeSeconds, nanos);
}

}  // namespace winapi
