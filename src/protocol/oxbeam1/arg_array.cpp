/*
 * Writes and reads the one-element array that carries a call's argument record. The record's type
 * is known only at run time, so its encoding and decoding go through the type's operation table.
 */
#include "protocol/oxbeam1/arg_array.h"

#include "codec/codec.h"

namespace oxbeam1::internal {

void ArgArray::CodecEncodeSelf(codec::Encoder& e) const {
  // Without a record the array is empty, not nil.
  e.EncodeArrayStart(record_.type ? 1 : 0);
  if (record_.type) {
    e.Notice(codec::ContainerState::kArrayElem);
    record_.type->encode(e, record_.value);
  }
  e.Notice(codec::ContainerState::kArrayEnd);
}

void ArgArray::CodecDecodeSelf(codec::Decoder& d) { d.Failf("an outgoing argument array is not read"); }

std::string ArgSlot::TypeName() const { return "[]" + (type_ ? type_->name() : std::string("<nil>")); }

void ArgSlot::CodecEncodeSelf(codec::Encoder& e) const {
  size_t n = type_ != nullptr && count_ > 0 ? 1 : 0;
  e.EncodeArrayStart(n);
  if (n == 1) {
    e.Notice(codec::ContainerState::kArrayElem);
    type_->encode(e, record_.get());
  }
  e.Notice(codec::ContainerState::kArrayEnd);
}

void ArgSlot::CodecDecodeSelf(codec::Decoder& d) {
  if (d.ContainerType() != codec::ValueType::kArray) d.Failf("the arguments must be an array");
  int64_t n = d.ReadArrayStart();
  codec::Decoder::Nesting nesting(d);
  size_t i = 0;
  // A negative length means the array has no stated size and runs until a break marker.
  for (; n < 0 ? !d.CheckBreak() : i < static_cast<size_t>(n); ++i) {
    d.Notice(codec::ContainerState::kArrayElem);
    if (i == 0 && type_ != nullptr) {
      type_->decode(d, record_.get());
    } else {
      // Extra elements must still be consumed, or the decoder would be left in the middle of the
      // array.
      d.swallow();
    }
  }
  // Counts the dropped elements too; zero makes First() return null.
  count_ = i;
  d.Notice(codec::ContainerState::kArrayEnd);
}

}  // namespace oxbeam1::internal
