// Dates in the form of the HTTP "Date" header: RFC 1123 with a zone
// abbreviation, "Mon, 02 Jan 2006 15:04:05 GMT".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace libob {

// Weekday, day, month name, four-digit year, time and a zone abbreviation of
// three to five capital letters; every abbreviation is read as UTC, as servers
// send "GMT". Out-of-range fields are an error.
base::Result<base::Time> ParseRFC1123(std::string_view text);

// The same form, always with "GMT".
std::string FormatRFC1123(base::Time t);

}  // namespace libob
