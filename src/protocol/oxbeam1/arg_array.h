// The argument array of every call and notification: exactly one record, as a
// one-element array. One type serves every method, so that the codec's list
// machinery is built once rather than once per argument record.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "codec/type_ops.h"

namespace codec {
class Encoder;
class Decoder;
}  // namespace codec

namespace oxbeam1::internal {

// What a stub sends: [record], written through a reference to the caller's
// record. It is never read into.
class ArgArray {
 public:
  ArgArray() = default;
  explicit ArgArray(codec::ValueRef record) : record_(record) {}
  void CodecEncodeSelf(codec::Encoder& e) const;
  void CodecDecodeSelf(codec::Decoder& d);

 private:
  codec::ValueRef record_;
};

// What a served method decodes its argument array into: a record of the
// method's argument type, filled from the array's first element (further
// elements are read and dropped). Made holding one zero record.
class ArgSlot {
 public:
  ArgSlot() = default;
  explicit ArgSlot(const codec::TypeOps* type) : type_(type), record_(type->make()), count_(1) {}

  // The argument type; null when the slot was decoded from nil.
  const codec::TypeOps* type() const { return type_; }
  // The first record, when the array had one and it is a T.
  template <typename T>
  const T* First() const {
    return type_ == codec::OpsOf<T>() && count_ > 0 ? static_cast<const T*>(record_.get()) : nullptr;
  }
  // "[]" and the element type's name, for the type error.
  std::string TypeName() const;

  void CodecEncodeSelf(codec::Encoder& e) const;
  void CodecDecodeSelf(codec::Decoder& d);

 private:
  const codec::TypeOps* type_ = nullptr;
  std::shared_ptr<void> record_;
  size_t count_ = 0;
};

}  // namespace oxbeam1::internal
