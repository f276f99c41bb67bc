/*
 * Instantiates the codec of resolutionOp, which adds no fields of its own to the shared ones.
 */
#include "libtarn/ops/resolution_op.h"

#include "codec/codec.h"  // IWYU pragma: keep

namespace libtarn {

codec::ValueRef resolutionOp::CodecValue() const { return codec::ValueRef::Of(*this); }

std::shared_ptr<op> resolutionOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::resolutionOp);
