// Time formatting and parsing by layout.
//
// A layout is text with directives; everything else stands for itself:
//   %Y      year, at least four digits       %m %d   month, day (two digits)
//   %H      hour 00..23                      %M %S   minute, second
//   %.<n>f  a point and exactly n fraction digits (n 1..9)
//   %.<n>F  a point and up to n fraction digits, trailing zeros dropped;
//           nothing at all when they are all zero
//   %z      zone offset +hhmm                %:z     +hh:mm
//   %Z      Z for a zero offset, else +hhmm  %:Z     Z or +hh:mm
//   %%      a percent sign
// An unknown directive is written as it stands.
//
// Times are shown in their own zone (Time::Local() for local time).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace base {

// RFC 3339 with as many fraction digits as needed, e.g. "2009-11-10T23:00:00.5Z".
inline constexpr std::string_view kRFC3339Nano = "%Y-%m-%dT%H:%M:%S%.9F%:Z";

std::string FormatTime(const Time& t, std::string_view layout);
void AppendTime(std::string& out, const Time& t, std::string_view layout);

// Reads `text` as `layout` (which must match it in full). Years are exactly
// four digits here. A text without a zone directive is read in local time.
Result<Time> ParseTime(std::string_view layout, std::string_view text);

}  // namespace base
