// DiskLimiter: what holds back writes while the local disk or the quota
// fills up; its calls come with the limiter itself.
#pragma once

namespace libtarn {

class DiskLimiter {
 public:
  virtual ~DiskLimiter() = default;
};

}  // namespace libtarn
