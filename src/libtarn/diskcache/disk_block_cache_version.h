// The version file of a disk block cache's folder: which layout the stores
// under it have. Only version 1 exists; whatever else the file says (or its
// absence) is recorded as 1 and the stores are opened afresh under "v1".
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "logger/logger.h"

namespace libtarn {

inline constexpr uint64_t kCurrentDiskBlockCacheVersion = 1;

// Reads `dir`/version, rewriting it (and making `dir`, 0700) unless it already
// holds the current version. Gives the version to open.
base::Result<uint64_t> getDiskBlockCacheVersion(logger::Logger& log, const std::string& dir);

}  // namespace libtarn
