// What the codec knows of a type at run time, for the places where a value's
// type is not known at compile time: any values holding typed values, the
// extension table, the map and list types made for any-value targets, and the
// argument holders of the RPC layer. One TypeOps exists per type; its address
// is the type's identity.
#pragma once

#include <memory>
#include <string>

namespace codec {

class Encoder;
class Decoder;

struct TypeOps {
  const std::string& (*name)();
  // A new zero value.
  std::shared_ptr<void> (*make)();
  std::shared_ptr<void> (*clone)(const void* value);
  // Writes one value, with every rule of the encoder.
  void (*encode)(Encoder& encoder, const void* value);
  // Reads the next value into an existing one (a nil gives the zero value).
  void (*decode)(Decoder& decoder, void* target);
  // A total order over values of the type (for map keys).
  int (*compare)(const void* a, const void* b);
};

// Defined in codec/ops.h (included by codec/codec.h).
template <typename T>
const TypeOps* OpsOf();

// A value of a type known at run time.
struct ValueRef {
  const void* value = nullptr;
  const TypeOps* type = nullptr;

  template <typename T>
  static ValueRef Of(const T& v) {
    return {&v, OpsOf<T>()};
  }
  // The value when it is a T, else null.
  template <typename T>
  const T* As() const {
    return type == OpsOf<T>() ? static_cast<const T*>(value) : nullptr;
  }
};

// A place to decode into, of a type known at run time.
struct TargetRef {
  void* target = nullptr;
  const TypeOps* type = nullptr;

  template <typename T>
  static TargetRef Of(T& v) {
    return {&v, OpsOf<T>()};
  }
  template <typename T>
  T* As() const {
    return type == OpsOf<T>() ? static_cast<T*>(target) : nullptr;
  }
};

}  // namespace codec
