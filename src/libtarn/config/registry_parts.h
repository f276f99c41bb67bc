// Which of the registry's parts start-up always sets, and those a mode or
// set-up may go without, each of the latter with a checked getter: it answers
// the part, or MissingPartError saying why there is none, so that a caller
// cannot mistake the absence for a part.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace metricsutil {
class Registry;
}

namespace libtarn {

class Config;
class DirtyBlockCache;
class DiskBlockCache;
class DiskLimiter;

// The registry has no `part`; `why` says when that is.
class MissingPartError final : public base::ErrorBase {
 public:
  MissingPartError(std::string part, std::string why) : part(std::move(part)), why(std::move(why)) {}
  std::string Message() const override;

  std::string part;
  std::string why;
};

// The names of the parts every built registry has that `config` lacks:
// start-up leaves none of them unset.
std::vector<std::string> UnsetRequiredParts(const Config& config);

// None in minimal mode, which keeps no unsynced writes.
base::Result<std::shared_ptr<DirtyBlockCache>> CheckedDirtyBlockCache(const Config& config);
// None unless the disk cache was made.
base::Result<std::shared_ptr<DiskBlockCache>> CheckedDiskBlockCache(const Config& config);
// None until the disk limiter was enabled.
base::Result<std::shared_ptr<DiskLimiter>> CheckedDiskLimiter(const Config& config);
// None in minimal mode.
base::Result<std::shared_ptr<metricsutil::Registry>> CheckedMetricsRegistry(const Config& config);

}  // namespace libtarn
