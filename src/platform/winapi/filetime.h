// FILETIME values: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>

#include "base/time.h"

namespace winapi {

// The FILETIME of an instant; instants before 1601 give 0.
uint64_t FileTimeFromTime(base::Time t);

// The instant of a FILETIME. 0 means "no time" and gives the Unix epoch, the
// value Linux shows for an unknown time.
base::Time TimeFromFileTime(uint64_t filetime);

}  // namespace winapi
