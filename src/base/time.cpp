/*
 * Turns instants into calendar fields, text and a 15-byte binary form, and back from the binary
 * one. An instant is a count of seconds shifted by kUnixToInternal plus nanoseconds, and the zone
 * beside it changes only the offset it is shown with. The Unix factories meet in FromUnix, which
 * brings the nanoseconds into 0 to 999999999, and Add keeps them there. Civil gets its offset from
 * ZoneOffset and splits the shifted seconds into fields, which String then prints.
 */
#include "base/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/floor_div.h"

namespace base {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  // Counts days from 0000-03-01 instead. Years that begin in March put the leap day last, so month
  // lengths follow one formula, and each era of 400 years has 146097 days. Day 0 becomes 719468:
  // era 4, day 135080 of it, year 369, day 306 of that year.
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 gives month 10, day 1: January, which belongs to the
  // next civil year, hence 369 + 1600 + 1 = 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Counts from 1: 1 March 2024 is 59 + 1 + 1 = 61.
int DayOfYear(int64_t y, int m, int d) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[m - 1] + d + (m > 2 && IsLeap(y) ? 1 : 0);
}

void PutBigEndian(uint8_t* out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint64_t GetBigEndian(const uint8_t* in, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | in[i];
  return v;
}

}  // namespace

int LocalZoneOffset(int64_t unix_seconds) {
  // Many times in a row fall in one second (log lines, say); the zone lookup
  // takes a process-wide lock, so each thread remembers its last answer.
  thread_local int64_t cached_second = INT64_MIN;
  thread_local int cached_offset = 0;
  if (unix_seconds == cached_second) return cached_offset;
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // A failed lookup counts as offset 0 and is not remembered.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  cached_second = unix_seconds;
  cached_offset = static_cast<int>(tm.tm_gmtoff);
  return cached_offset;
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds) {
  if (nanoseconds < 0 || nanoseconds >= kNanosPerSecond) {
    // Floor division keeps the remainder non-negative: -1 ns becomes second -1 and 999999999 ns.
    seconds += FloorDiv(nanoseconds, kNanosPerSecond);
    nanoseconds -= FloorDiv(nanoseconds, kNanosPerSecond) * kNanosPerSecond;
  }
  Time t;
  t.sec_ = seconds + kUnixToInternal;
  t.nsec_ = static_cast<int32_t>(nanoseconds);
  return t;
}

Time Time::FromUnixMilli(int64_t ms) { return FromUnix(FloorDiv(ms, 1000), (ms - FloorDiv(ms, 1000) * 1000) * 1000000); }

Time Time::FromUnixNano(int64_t ns) { return FromUnix(0, ns); }

Time Time::SystemNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()).Local();
}

Time Time::Add(Duration d) const {
  int64_t ns = d.Nanoseconds();
  Time t = *this;
  t.sec_ += ns / kNanosPerSecond;
  // The remainder takes the sign of the duration, so the sum lies between -999999999 and
  // 1999999998 and one carry is enough. Adding -300 ms to 200 ms gives -100 ms, stored as one
  // second less and 900 ms.
  int64_t nsec = t.nsec_ + ns % kNanosPerSecond;
  if (nsec >= kNanosPerSecond) {
    t.sec_++;
    nsec -= kNanosPerSecond;
  } else if (nsec < 0) {
    t.sec_--;
    nsec += kNanosPerSecond;
  }
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

Duration Time::Sub(Time other) const {
  // Saturates rather than overflowing for instants too far apart.
  __int128 ns = static_cast<__int128>(sec_ - other.sec_) * kNanosPerSecond + (nsec_ - other.nsec_);
  if (ns > INT64_MAX) return Duration::Max();
  if (ns < INT64_MIN) return Duration(INT64_MIN);
  return Duration(static_cast<int64_t>(ns));
}

Time Time::UTC() const {
  Time t = *this;
  t.zone_ = Zone::kUTC;
  t.offset_ = 0;
  return t;
}

Time Time::Local() const {
  Time t = *this;
  t.zone_ = Zone::kLocal;
  // Left at 0 because ZoneOffset looks the local offset up for the instant itself, so it follows
  // daylight saving.
  t.offset_ = 0;
  return t;
}

Time Time::InFixedZone(int offset_seconds) const {
  Time t = *this;
  t.zone_ = Zone::kFixed;
  t.offset_ = offset_seconds;
  return t;
}

int Time::ZoneOffset() const {
  switch (zone_) {
    case Zone::kUTC:
      return 0;
    case Zone::kLocal:
      return LocalZoneOffset(Unix());
    case Zone::kFixed:
      return offset_;
  }
  return 0;
}

CivilTime Time::Civil() const {
  CivilTime c{};
  c.offset_seconds = ZoneOffset();
  int64_t local = Unix() + c.offset_seconds;
  // Floored so that the seconds of the day stay in 0 to 86399 before 1970 too: -1 is day -1,
  // second 86399, or 23:59:59 on 1969-12-31.
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs % 3600 / 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  // Sunday is 0. The remainder is negative for early days: day -5 gives -1, which becomes 6, a
  // Saturday.
  c.weekday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
  c.yearday = DayOfYear(c.year, c.month, c.day);
  return c;
}

Result<Bytes> Time::MarshalBinary() const {
  // -1 stands for UTC in the encoding, so a real offset of minus one minute is refused below.
  int16_t offset_minutes = -1;
  if (zone_ != Zone::kUTC) {
    int offset = ZoneOffset();
    if (offset % 60 != 0) return Error(TextError("Time.MarshalBinary: zone offset has fractional minute"));
    int minutes = offset / 60;
    if (minutes < -32768 || minutes == -1 || minutes > 32767) {
      return Error(TextError("Time.MarshalBinary: unexpected zone offset"));
    }
    offset_minutes = static_cast<int16_t>(minutes);
  }
  Bytes out;
  out.resize(15);
  // Layout: version, 8 bytes of seconds, 4 of nanoseconds, 2 of offset in minutes, all big-endian.
  out[0] = 1;
  PutBigEndian(&out[1], static_cast<uint64_t>(sec_), 8);
  PutBigEndian(&out[9], static_cast<uint32_t>(nsec_), 4);
  PutBigEndian(&out[13], static_cast<uint16_t>(offset_minutes), 2);
  return out;
}

Result<Time> Time::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.empty()) return Error(TextError("Time.UnmarshalBinary: no data"));
  if (data[0] != 1) return Error(TextError("Time.UnmarshalBinary: unsupported version"));
  if (data.size() != 15) return Error(TextError("Time.UnmarshalBinary: invalid length"));
  Time t;
  t.sec_ = static_cast<int64_t>(GetBigEndian(&data[1], 8));
  t.nsec_ = static_cast<int32_t>(static_cast<uint32_t>(GetBigEndian(&data[9], 4)));
  int16_t offset_minutes = static_cast<int16_t>(GetBigEndian(&data[13], 2));
  if (offset_minutes == -1) return t.UTC();
  int offset = offset_minutes * 60;
  // The kind of zone is not encoded: a fixed offset equal to the local one at that instant comes
  // back as local.
  if (offset == LocalZoneOffset(t.Unix())) return t.Local();
  return t.InFixedZone(offset);
}

std::string Time::String() const {
  CivilTime c = Civil();
  char buf[64];
  int n = std::snprintf(buf, sizeof(buf), "%04lld-%02d-%02dT%02d:%02d:%02d",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, n);
  if (c.nanosecond != 0) {
    char frac[16];
    std::snprintf(frac, sizeof(frac), ".%09d", c.nanosecond);
    // A nonzero fraction has a nonzero digit to stop the trimming: .120000000 becomes .12.
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  // Only UTC prints Z; a local or fixed zone at offset 0 prints +00:00.
  if (c.offset_seconds == 0 && zone_ == Zone::kUTC) {
    out += "Z";
  } else {
    int off = c.offset_seconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof(buf), "%c%02d:%02d", sign, off / 3600, off % 3600 / 60);
    out += buf;
  }
  return out;
}

}  // namespace base
