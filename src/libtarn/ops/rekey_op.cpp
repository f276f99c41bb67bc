/*
 * Defines rekeyOp's wire copy and codec reference, and instantiates its codec in this one source.
 */
#include "libtarn/ops/rekey_op.h"

#include "codec/codec.h"  // IWYU pragma: keep

namespace libtarn {

codec::ValueRef rekeyOp::CodecValue() const { return codec::ValueRef::Of(*this); }

std::shared_ptr<op> rekeyOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::rekeyOp);
