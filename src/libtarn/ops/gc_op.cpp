/*
 * Encodes and copies GCOp here, so that the codec's templates are instantiated in one source.
 */
#include "libtarn/ops/gc_op.h"

#include "codec/codec.h"  // IWYU pragma: keep

namespace libtarn {

codec::ValueRef GCOp::CodecValue() const { return codec::ValueRef::Of(*this); }

std::shared_ptr<op> GCOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::GCOp);
