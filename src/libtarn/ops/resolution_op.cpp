#include "libtarn/ops/resolution_op.h"

namespace libtarn {

codec::ValueRef resolutionOp::CodecValue() const { return codec::ValueRef::Of(*this); }

}  // namespace libtarn
