// Any: a slot that holds one value of any kind, as MessagePack knows them (nil,
// booleans, signed and unsigned integers, floats, text, bytes, arrays, maps,
// extension values) or a value of any C++ type the codec can write (a record, a
// registered extension type, ...). Decoding into an empty Any builds the value
// from what arrives; encoding an Any writes the value it holds.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/format.h"
#include "base/nullable.h"
#include "codec/raw_ext.h"
#include "codec/type_ops.h"

namespace codec {

class Any {
 public:
  enum class Kind : uint8_t {
    kNil, kBool, kInt, kUint, kFloat32, kFloat64, kText, kBytes, kArray, kMap, kExt, kTyped
  };
  using Array = base::List<Any>;
  using Map = base::Map<Any, Any>;

  Any() = default;
  Any(std::nullptr_t) {}  // NOLINT: implicit, like the values below.
  Any(bool v) : v_(v) {}  // NOLINT
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Any(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<int64_t>(v);
    } else {
      v_ = static_cast<uint64_t>(v);
    }
  }
  Any(float v) : v_(v) {}                                  // NOLINT
  Any(double v) : v_(v) {}                                 // NOLINT
  Any(const char* v) : v_(std::string(v)) {}               // NOLINT
  Any(std::string_view v) : v_(std::string(v)) {}          // NOLINT
  Any(std::string v) : v_(std::move(v)) {}                 // NOLINT
  Any(base::Bytes v) : v_(std::move(v)) {}                 // NOLINT
  Any(Array v) : v_(std::move(v)) {}                       // NOLINT
  Any(Map v) : v_(std::move(v)) {}                         // NOLINT
  Any(RawExt v) : v_(std::move(v)) {}                      // NOLINT

  // Any value: kinds of its own where the value is one of the above (enums as
  // integers), otherwise a typed value written by the codec's rules for T.
  template <typename T>
  static Any Of(T value);
  // A typed value of the type `type` (shared, never changed in place).
  static Any Typed(const TypeOps* type, std::shared_ptr<const void> value);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_nil() const { return kind() == Kind::kNil; }

  // The value of the matching kind; calling the wrong one is a programming error.
  bool AsBool() const { return Ref<bool>(); }
  int64_t AsInt() const { return Ref<int64_t>(); }
  uint64_t AsUint() const { return Ref<uint64_t>(); }
  float AsFloat32() const { return Ref<float>(); }
  double AsFloat64() const { return Ref<double>(); }
  const std::string& Text() const { return Ref<std::string>(); }
  const base::Bytes& BytesValue() const { return Ref<base::Bytes>(); }
  const Array& ArrayValue() const { return Ref<Array>(); }
  Array& MutableArray() { return std::get<Array>(v_); }
  const Map& MapValue() const { return Ref<Map>(); }
  Map& MutableMap() { return std::get<Map>(v_); }
  const RawExt& Ext() const { return Ref<RawExt>(); }

  // For a typed value: its type and the value itself; null otherwise.
  const TypeOps* type() const;
  const void* typed_value() const;

  // The value as a T: the slot of its own kind (bool, int64_t, uint64_t, float,
  // double, std::string, base::Bytes, Array, Map, RawExt) or a typed value of
  // type T; null when the Any holds something else.
  template <typename T>
  const T* Get() const;

  friend int Compare(const Any& a, const Any& b);
  friend bool operator==(const Any& a, const Any& b) { return Compare(a, b) == 0; }
  friend bool operator<(const Any& a, const Any& b) { return Compare(a, b) < 0; }

 private:
  struct Box {
    const TypeOps* type;
    std::shared_ptr<const void> value;
  };
  template <typename T>
  const T& Ref() const;

  std::variant<std::monostate, bool, int64_t, uint64_t, float, double, std::string, base::Bytes,
               Array, Map, RawExt, Box>
      v_;
};

// "%v" prints the value the way the system prints values: <nil>, numbers,
// text as it is, bytes and arrays in brackets, maps as map[k:v].
void FormatValue(std::string& out, const Any& value, const base::FormatSpec& spec);

namespace any_internal {
[[noreturn]] void WrongKind(Any::Kind want, Any::Kind have);
}  // namespace any_internal

template <typename T>
const T& Any::Ref() const {
  if (const T* p = std::get_if<T>(&v_)) return *p;
  any_internal::WrongKind(static_cast<Kind>(decltype(v_)(std::in_place_type<T>).index()), kind());
}

template <typename T>
Any Any::Of(T value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Any>) {
    return value;
  } else if constexpr (std::is_enum_v<V>) {
    return Any(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_constructible_v<Any, V> && !std::is_class_v<V>) {
    return Any(value);
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> ||
                       std::is_same_v<V, base::Bytes> || std::is_same_v<V, Array> ||
                       std::is_same_v<V, Map> || std::is_same_v<V, RawExt>) {
    return Any(std::move(value));
  } else {
    return Typed(OpsOf<V>(), std::make_shared<const V>(std::move(value)));
  }
}

template <typename T>
const T* Any::Get() const {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, base::Bytes> || std::is_same_v<T, Array> || std::is_same_v<T, Map> ||
                std::is_same_v<T, RawExt>) {
    return std::get_if<T>(&v_);
  } else {
    const Box* box = std::get_if<Box>(&v_);
    return box != nullptr && box->type == OpsOf<T>() ? static_cast<const T*>(box->value.get()) : nullptr;
  }
}

}  // namespace codec
