// Whether this client can read the data under a block pointer.
#pragma once

#include "base/error.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/path.h"

namespace libtarn {

// Answers the highest data version its user can read.
class dataVersioner {
 public:
  virtual ~dataVersioner() = default;
  virtual DataVer DataVersion() const = 0;
};

// InvalidDataVersionError for a pointer's version below the first valid one;
// NewDataVersionError, naming the path, for one above what `versioner` reads
// (any version is readable without a versioner).
base::Error checkDataVersion(const dataVersioner* versioner, const path& p, const BlockPointer& ptr);

}  // namespace libtarn
