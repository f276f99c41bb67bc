/*
 * Checks the lower bound first and without a versioner, so a pointer of version 0 is invalid for
 * every caller.
 */
#include "libtarn/util/data_version.h"

#include "libtarn/data/block_pointer.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

base::Error checkDataVersion(const dataVersioner* versioner, const path& p, const BlockPointer& ptr) {
  if (ptr.DataVer < FirstValidDataVer) return InvalidDataVersionError(ptr.DataVer);
  if (versioner != nullptr && ptr.DataVer > versioner->DataVersion()) return NewDataVersionError(p, ptr.DataVer);
  return {};
}

}  // namespace libtarn
