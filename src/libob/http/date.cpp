/*
 * Converts between times and HTTP-style dates such as "Mon, 02 Jan 2006 15:04:05 GMT" by integer
 * arithmetic, independent of locale and local time zone. ParseRFC1123 checks the shape, then the
 * ranges, and then counts days with DaysFromCivil; FormatRFC1123 does the reverse. Both count
 * years from March, which puts the leap day last.
 */
#include "libob/http/date.h"

#include <array>
#include <cstdio>

#include "base/format.h"

namespace libob {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Signs and spaces are refused. The callers pass at most four characters, so v can't overflow.
bool Digits(std::string_view s, int* out) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return !s.empty();
}

int IndexOf(std::string_view name, const auto& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month counts from 0 here, as IndexOf returns it, while DaysFromCivil wants 1 to 12.
int DaysIn(int month, int year) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && LeapYear(year) ? 29 : kDaysIn[month];
}

// Days from 1970-01-01 to the civil date (month 1..12).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count to the year before. 1970-01-01 becomes year 1969 with era 4, yoe
  // 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

base::Result<base::Time> ParseRFC1123(std::string_view text) {
  // "Mon, 02 Jan 2006 15:04:05 MST": 26 characters before the zone.
  auto bad = [&] { return base::Errorf("parsing time %q as RFC 1123: bad format", text); };
  // Allows a zone of three to five letters and keeps the fixed offsets below within the text.
  if (text.size() < 29 || text.size() > 31) return bad();
  if (text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':' || text[25] != ' ') {
    return bad();
  }
  if (IndexOf(text.substr(0, 3), kDays) < 0) return bad();
  const int month = IndexOf(text.substr(8, 3), kMonths);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (month < 0 || !Digits(text.substr(5, 2), &day) || !Digits(text.substr(12, 4), &year) ||
      !Digits(text.substr(17, 2), &hour) || !Digits(text.substr(20, 2), &minute) ||
      !Digits(text.substr(23, 2), &second)) {
    return bad();
  }
  for (char c : text.substr(26)) {
    if (c < 'A' || c > 'Z') return bad();
  }
  // DaysIn indexes a table by month, so this must follow the check for a negative month. A leap
  // second of 60 is refused.
  if (day < 1 || day > DaysIn(month, year) || hour > 23 || minute > 59 || second > 59) {
    return base::Errorf("parsing time %q as RFC 1123: field out of range", text);
  }
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
  return base::Time::FromUnix(days * 86400 + hour * 3600 + minute * 60 + second);
}

std::string FormatRFC1123(base::Time t) {
  const int64_t unix = t.Unix();
  // Rounds down before 1970 too: -1 gives day -1 and second 86399, which is 23:59:59.
  int64_t days = unix >= 0 ? unix / 86400 : (unix - 86399) / 86400;
  const int64_t secs = unix - days * 86400;
  // Adding 11 keeps the sum positive for negative days, and day 0 gives 11 % 7 = 4, "Thu".
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from days since the epoch.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February, which the next lines move
  // into the following year.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return base::Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday], d, kMonths[m - 1], y, secs / 3600,
                      secs / 60 % 60, secs % 60);
}

}  // namespace libob
