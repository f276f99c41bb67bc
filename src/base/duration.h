// Duration: a signed count of nanoseconds, with the unit-suffixed text form
// ("1h2m3.5s", "350ms", "0s") and its parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}
  template <typename Rep, typename Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit from chrono.
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  static constexpr Duration Max() { return Duration(std::numeric_limits<int64_t>::max()); }

  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr int64_t Microseconds() const { return ns_ / 1000; }
  constexpr int64_t Milliseconds() const { return ns_ / 1000000; }
  constexpr double Seconds() const { return static_cast<double>(ns_) / 1e9; }
  constexpr std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns_); }

  // "1h2m3.5s": hours, minutes and seconds from the largest present unit, or for
  // spans under a second "ms", "µs" or "ns" with a fraction when needed; "0s".
  std::string String() const;

  constexpr auto operator<=>(const Duration&) const = default;
  constexpr Duration operator+(Duration o) const { return Duration(ns_ + o.ns_); }
  constexpr Duration operator-(Duration o) const { return Duration(ns_ - o.ns_); }
  constexpr Duration operator-() const { return Duration(-ns_); }
  constexpr Duration operator*(int64_t k) const { return Duration(ns_ * k); }
  friend constexpr Duration operator*(int64_t k, Duration d) { return Duration(k * d.ns_); }
  constexpr Duration operator/(int64_t k) const { return Duration(ns_ / k); }
  constexpr int64_t operator/(Duration o) const { return ns_ / o.ns_; }
  constexpr Duration& operator+=(Duration o) { ns_ += o.ns_; return *this; }
  constexpr Duration& operator-=(Duration o) { ns_ -= o.ns_; return *this; }

 private:
  int64_t ns_ = 0;
};

constexpr Duration kNanosecond(1);
constexpr Duration kMicrosecond(1000);
constexpr Duration kMillisecond(1000 * 1000);
constexpr Duration kSecond(1000 * 1000 * 1000);
constexpr Duration kMinute = kSecond * 60;
constexpr Duration kHour = kMinute * 60;

// Reads a sequence of decimal numbers, each with a unit (ns, us, µs, ms, s, m, h),
// optionally signed: "300ms", "-1.5h", "2h45m". "0" alone is accepted.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace base
