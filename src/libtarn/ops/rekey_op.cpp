#include "libtarn/ops/rekey_op.h"

namespace libtarn {

codec::ValueRef rekeyOp::CodecValue() const { return codec::ValueRef::Of(*this); }

}  // namespace libtarn
