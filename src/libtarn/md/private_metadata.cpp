/*
 * Runs the check of each operation in a revision's changes; an empty list passes.
 */
#include "libtarn/md/private_metadata.h"

#include "base/format.h"

namespace libtarn {

base::Error PrivateMetadata::checkValid() const {
  for (size_t i = 0; i < Changes.Ops.size(); ++i) {
    const OpPtr& o = Changes.Ops[i];
    if (base::Error err = o->checkValid()) return base::Errorf("op[%d]=%v invalid: %v", i, o->String(), err);
  }
  return {};
}

}  // namespace libtarn
