/*
 * Builds and checks old-to-new pointer pairs, such that an update returned without an error has
 * both pointers set.
 */
#include "libtarn/ops/block_update.h"

#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep

namespace libtarn {

base::Error blockUpdate::setUnref(const BlockPointer& ptr) {
  // Checked before the assignment, so a refused call leaves the earlier pointer in place.
  if (ptr.IsZero()) return base::NewError("setUnref called with nil ptr");
  Unref = ptr;
  return {};
}

base::Error blockUpdate::setRef(const BlockPointer& ptr) {
  if (ptr.IsZero()) return base::NewError("setRef called with nil ptr");
  Ref = ptr;
  return {};
}

base::Error blockUpdate::checkValid() const {
  if (Unref.IsZero()) return base::NewError("nil unref");
  if (Ref.IsZero()) return base::NewError("nil ref");
  return {};
}

std::string blockUpdate::String() const { return base::Format("{%v %v}", Unref, Ref); }

base::Result<blockUpdate> makeBlockUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  blockUpdate update;
  // The old pointer goes first: if both are zero, the error is setUnref's.
  if (base::Error err = update.setUnref(oldPtr)) return base::Result<blockUpdate>(blockUpdate{}, err);
  // Returns a fresh zero update, since the local one already holds the old pointer.
  if (base::Error err = update.setRef(newPtr)) return base::Result<blockUpdate>(blockUpdate{}, err);
  return update;
}

}  // namespace libtarn

// Provides the one instantiation that the header's extern declaration refers to.
TARN_CODEC_INSTANTIATE(libtarn::blockUpdate);
