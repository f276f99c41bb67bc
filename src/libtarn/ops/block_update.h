// blockUpdate: the replacement of one block pointer by another, as an op
// records it on the way from a changed node up to the root. Both pointers are
// always written: the map "r" (the new pointer) then "u" (the old one).
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/data/block_pointer.h"

namespace libtarn {

struct blockUpdate {
  BlockPointer Unref;
  BlockPointer Ref;

  TARN_CODEC_RECORD(blockUpdate, TARN_CODEC_FIELD(Unref, "u"), TARN_CODEC_FIELD(Ref, "r"));

  // "setUnref called with nil ptr" for the zero pointer, which is not stored.
  base::Error setUnref(const BlockPointer& ptr);
  // "setRef called with nil ptr" for the zero pointer, which is not stored.
  base::Error setRef(const BlockPointer& ptr);

  // Both pointers are zero.
  bool IsZero() const { return Unref.IsZero() && Ref.IsZero(); }
  // Both pointers are set.
  bool isValid() const { return !Unref.IsZero() && !Ref.IsZero(); }
  // "nil unref" when the old pointer is zero, else "nil ref" when the new one is.
  base::Error checkValid() const;

  // "{%v %v}" with the old and the new pointer.
  std::string String() const;

  friend bool operator==(const blockUpdate&, const blockUpdate&) = default;
};

// The update from `oldPtr` to `newPtr`; the zero update and the error of
// setUnref or setRef when either is zero.
base::Result<blockUpdate> makeBlockUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::blockUpdate);
