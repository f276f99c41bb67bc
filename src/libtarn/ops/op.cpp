/*
 * Writes an op held by pointer as the record of its own kind, or as nil when the pointer is empty.
 */
#include "libtarn/ops/op.h"

#include "codec/codec.h"  // IWYU pragma: keep
#include "codec/decoder.h"
#include "codec/encoder.h"

namespace libtarn {

void OpPtr::CodecEncodeSelf(codec::Encoder& e) const {
  if (!*this) return e.EncodeNil();
  codec::ValueRef record = (*this)->CodecValue();
  record.type->encode(e, record.value);
}

void OpPtr::CodecDecodeSelf(codec::Decoder& d) {
  // Decoding through a lone pointer always reports failure.
  d.Failf("an op is read only as an element of a registered op list");
}

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::OpPtr);
TARN_CODEC_INSTANTIATE(libtarn::opsList);
