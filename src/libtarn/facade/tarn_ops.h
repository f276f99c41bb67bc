// TARNOps: the file system as the front ends reach it, and Notifier, through
// which it tells observers of changes; their calls come with the facade.
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace libtarn {

class TARNOps {
 public:
  virtual ~TARNOps() = default;
  virtual base::Error Shutdown(const base::Context& ctx) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
};

}  // namespace libtarn
