// The free space of the volume that holds a folder, as the disk limiter
// probes it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "base/error.h"

namespace libtarn {

// The bytes free to the caller and the free files. The volume is not limited
// by a file count here, so the files are always the int64 maximum.
std::tuple<uint64_t, uint64_t, base::Error> getDiskLimits(const std::string& path);

// getDiskLimits as signed counts, saturated at the int64 maximum.
std::tuple<int64_t, int64_t, base::Error> defaultGetFreeBytesAndFiles(const std::string& path);

}  // namespace libtarn
