// diskBlockCacheConfig: what a disk block cache needs of the registry.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "libtarn/journal/disk_limiter.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"
#include "tlf/id.h"

namespace libtarn {

class diskBlockCacheConfig {
 public:
  virtual ~diskBlockCacheConfig() = default;
  virtual std::shared_ptr<base::Clock> Clock() const = 0;
  virtual std::shared_ptr<tarncodec::Codec> Codec() const = 0;
  // May be null: the cache then stores without asking for room.
  virtual std::shared_ptr<::libtarn::DiskLimiter> DiskLimiter() const = 0;
  virtual bool IsSyncedTlf(const tlf::ID& tlf) const = 0;
  virtual std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const = 0;
};

}  // namespace libtarn
