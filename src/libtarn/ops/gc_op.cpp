#include "libtarn/ops/gc_op.h"

namespace libtarn {

codec::ValueRef GCOp::CodecValue() const { return codec::ValueRef::Of(*this); }

}  // namespace libtarn
