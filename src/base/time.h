// Time: an instant with nanosecond precision and the zone it is shown in.
//
// The zero Time is 0001-01-01 00:00:00 UTC and means "unset". Instants compare by
// their position on the time line, whatever their zones.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "base/duration.h"
#include "base/nullable.h"
#include "base/result.h"

namespace base {

struct CivilTime {
  int64_t year;
  int month;       // 1..12
  int day;         // 1..31
  int hour;        // 0..23
  int minute;      // 0..59
  int second;      // 0..59
  int nanosecond;  // 0..999999999
  int weekday;     // 0 = Sunday
  int yearday;     // 1..366
  int offset_seconds;  // east of UTC
};

class Time {
 public:
  enum class Zone : uint8_t { kUTC, kLocal, kFixed };

  constexpr Time() = default;

  static Time FromUnix(int64_t seconds, int64_t nanoseconds = 0);
  static Time FromUnixMilli(int64_t milliseconds);
  static Time FromUnixNano(int64_t nanoseconds);
  // The system's wall clock; prefer a Clock where tests need control.
  static Time SystemNow();

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  // Wraps rather than overflows for the extreme seconds a decoded binary form can hold.
  int64_t Unix() const {
    return static_cast<int64_t>(static_cast<uint64_t>(sec_) - static_cast<uint64_t>(kUnixToInternal));
  }
  int64_t UnixMilli() const { return Unix() * 1000 + nsec_ / 1000000; }
  int64_t UnixNano() const { return Unix() * 1000000000 + nsec_; }
  int Nanosecond() const { return nsec_; }
  // Seconds since 0001-01-01 00:00:00 UTC.
  int64_t InternalSeconds() const { return sec_; }

  Time Add(Duration d) const;
  Duration Sub(Time other) const;
  Time operator+(Duration d) const { return Add(d); }
  Time operator-(Duration d) const { return Add(-d); }
  Duration operator-(Time other) const { return Sub(other); }

  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  Zone zone() const { return zone_; }
  Time UTC() const;
  Time Local() const;
  // A fixed zone with no name, `offset_seconds` east of UTC.
  Time InFixedZone(int offset_seconds) const;
  // The zone's offset east of UTC at this instant, in seconds.
  int ZoneOffset() const;

  CivilTime Civil() const;

  // The 15-byte form: version 1, seconds since year 1 (8 bytes), nanoseconds
  // (4 bytes), zone offset in minutes or -1 for UTC (2 bytes), all big-endian.
  Result<Bytes> MarshalBinary() const;
  static Result<Time> UnmarshalBinary(std::span<const uint8_t> data);

  // RFC 3339 with nanoseconds, e.g. "2009-11-10T23:00:00.5Z".
  std::string String() const;

  static constexpr int64_t kUnixToInternal = 62135596800;

 private:
  int64_t sec_ = 0;  // since 0001-01-01 00:00:00 UTC
  int32_t nsec_ = 0;
  int32_t offset_ = 0;  // seconds east of UTC, for kFixed
  Zone zone_ = Zone::kUTC;
};

// The local zone's offset east of UTC at the given Unix second.
int LocalZoneOffset(int64_t unix_seconds);

}  // namespace base
