// OpsOf<T>(): the run-time description of T, made from the codec's own rules
// for T. Included through codec/codec.h.
#pragma once

#include <compare>
#include <concepts>
#include <memory>

#include "base/type_name.h"
#include "codec/decode_value.h"
#include "codec/encode_value.h"
#include "codec/type_ops.h"

namespace codec::internal {

// Orders values of types without an order of their own by their encodings.
int CompareEncodings(const TypeOps* type, const void* a, const void* b);

template <typename T>
int CompareValues(const void* a, const void* b) {
  const T& x = *static_cast<const T*>(a);
  const T& y = *static_cast<const T*>(b);
  if constexpr (std::totally_ordered<T>) {
    return x < y ? -1 : (y < x ? 1 : 0);
  } else {
    return CompareEncodings(OpsOf<T>(), a, b);
  }
}

template <typename T>
std::shared_ptr<void> CloneValue(const void* v) {
  if constexpr (std::copy_constructible<T>) {
    return std::make_shared<T>(*static_cast<const T*>(v));
  } else {
    return nullptr;  // callers start from a new zero value instead
  }
}

}  // namespace codec::internal

namespace codec {

// For a record's own CodecEncodeSelf and CodecDecodeSelf (generated records
// have them): the record written or read as its field declaration describes,
// within the encode or decode that called the hook.
template <typename R>
void EncodeRecordFields(Encoder& e, const R& r) {
  internal::EncodeRecord(e, r);
}
template <typename R>
void DecodeRecordFields(Decoder& d, R& r) {
  internal::DecodeRecord(d, r);
}

template <typename T>
const TypeOps* OpsOf() {
  static const TypeOps ops = {
      &base::TypeName<T>,
      []() -> std::shared_ptr<void> { return std::make_shared<T>(); },
      &internal::CloneValue<T>,
      [](Encoder& e, const void* v) { internal::EncodeValue(e, *static_cast<const T*>(v)); },
      [](Decoder& d, void* v) { internal::DecodeSlot(d, *static_cast<T*>(v)); },
      &internal::CompareValues<T>,
  };
  return &ops;
}

}  // namespace codec
