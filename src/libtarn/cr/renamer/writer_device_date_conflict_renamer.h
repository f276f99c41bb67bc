// Names a conflict copy after the user who wrote it, the device that signed
// the write and today's date.
#pragma once

#include <string>

#include "libtarn/cr/conflict_resolver.h"

namespace libtarn {

class Config;

class WriterDeviceDateConflictRenamer final : public ConflictRenamer {
 public:
  explicit WriterDeviceDateConflictRenamer(Config& config) : config_(config) {}

  // Fails only when the writer's user record cannot be loaded.
  base::Result<std::string> ConflictRename(const base::Context& ctx, const op& o,
                                           const std::string& original) override;

 private:
  Config& config_;
};

}  // namespace libtarn
