// How the codec sorts C++ types into the kinds of its rules. Containers are
// recognised by what they derive from, so that a named type deriving from a
// list or map travels like one (and can be registered as an extension type).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/any.h"
#include "codec/raw_ext.h"

namespace codec {

class Encoder;
class Decoder;

namespace traits {

template <typename T, template <typename...> class Template>
inline constexpr bool kIsSpecialization = false;
template <template <typename...> class Template, typename... Args>
inline constexpr bool kIsSpecialization<Template<Args...>, Template> = true;

template <typename T>
inline constexpr bool kIsStdArray = false;
template <typename E, size_t N>
inline constexpr bool kIsStdArray<std::array<E, N>> = true;

// std::optional, std::unique_ptr and std::shared_ptr: a value or nothing (nil).
template <typename T>
concept PointerLike = kIsSpecialization<T, std::optional> || kIsSpecialization<T, std::unique_ptr> ||
                      kIsSpecialization<T, std::shared_ptr>;

template <typename T>
struct PointeeOf;
template <typename E>
struct PointeeOf<std::optional<E>> { using type = E; };
template <typename E, typename D>
struct PointeeOf<std::unique_ptr<E, D>> { using type = E; };
template <typename E>
struct PointeeOf<std::shared_ptr<E>> { using type = E; };
template <typename T>
using Pointee = typename PointeeOf<T>::type;

// Points the empty pointer-like `p` at a new zero value.
template <PointerLike P>
void MakePointee(P& p) {
  using E = Pointee<P>;
  if constexpr (kIsSpecialization<P, std::optional>) {
    p.emplace();
  } else if constexpr (kIsSpecialization<P, std::unique_ptr>) {
    p = std::make_unique<E>();
  } else {
    p = std::make_shared<E>();
  }
}

template <typename T>
concept ListLike = requires {
  typename T::value_type;
  typename T::allocator_type;
} && std::derived_from<T, std::vector<typename T::value_type, typename T::allocator_type>>;

template <typename T>
concept ByteList = ListLike<T> && std::same_as<typename T::value_type, uint8_t>;

template <typename T>
concept MapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
  typename T::key_compare;
  typename T::allocator_type;
} && std::derived_from<T, std::map<typename T::key_type, typename T::mapped_type, typename T::key_compare,
                                   typename T::allocator_type>>;

// A container that tells null from empty (base::Nullable and what derives from it).
template <typename T>
concept NullableContainer = requires(T& t, const T& c) {
  { c.is_null() } -> std::same_as<bool>;
  t.SetPresent();
  t.SetNull();
};

template <typename T>
concept FixedArray = kIsStdArray<T>;

template <typename T>
concept ByteArray = FixedArray<T> && std::same_as<typename T::value_type, uint8_t>;

// A record's fields, through a reference: clang 14 leaves the type of a class
// template's deduced static member undeduced until it is bound so.
template <typename T>
inline constexpr auto& kRecordOf = T::template kCodec<>;

// A record: a type that declares its fields (codec/record.h).
template <typename T>
concept Record = requires { T::template kCodec<>; } && requires { kRecordOf<T>.items; };

template <typename T>
concept SelfEncoding = requires(const T& v, Encoder& e) { v.CodecEncodeSelf(e); };
template <typename T>
concept SelfDecoding = requires(T& v, Decoder& d) { v.CodecDecodeSelf(d); };

template <typename T>
concept BinaryMarshaler = requires(const T& v) {
  { v.MarshalBinary() } -> std::same_as<base::Result<base::Bytes>>;
};
template <typename T>
concept BinaryUnmarshalerInPlace = requires(T& v, std::span<const uint8_t> s) {
  { v.UnmarshalBinary(s) } -> std::same_as<base::Error>;
};
template <typename T>
concept BinaryUnmarshalerMaker = requires(std::span<const uint8_t> s) {
  { T::UnmarshalBinary(s) } -> std::same_as<base::Result<T>>;
};
template <typename T>
concept BinaryUnmarshaler = BinaryUnmarshalerInPlace<T> || BinaryUnmarshalerMaker<T>;

template <typename T>
concept TextMarshaler = requires(const T& v) {
  { v.MarshalText() } -> std::same_as<base::Result<std::string>>;
};
template <typename T>
concept TextUnmarshalerInPlace = requires(T& v, std::string_view s) {
  { v.UnmarshalText(s) } -> std::same_as<base::Error>;
};
template <typename T>
concept TextUnmarshalerMaker = requires(std::string_view s) {
  { T::UnmarshalText(s) } -> std::same_as<base::Result<T>>;
};
template <typename T>
concept TextUnmarshaler = TextUnmarshalerInPlace<T> || TextUnmarshalerMaker<T>;

template <typename T>
concept Text = std::same_as<T, std::string> || std::same_as<T, std::string_view>;

// Booleans, numbers, enumerations and texts: decoded from scratch, never into
// what a slot held before.
template <typename T>
concept Scalar = std::is_arithmetic_v<T> || std::is_enum_v<T> || Text<T>;

// Types that can carry an extension registration: the system's own named types
// (records, enumerations, named containers, types with a binary form), not the
// built-in scalars, texts and byte lists, the unnamed standard containers,
// pointers or the any value. Only these are looked up in a handle's table.
template <typename T>
concept Registrable =
    (std::is_class_v<T> || std::is_enum_v<T>) && !Text<T> &&
    !std::same_as<T, base::Bytes> && !std::same_as<T, Any> && !std::same_as<T, RawExt> &&
    !std::same_as<T, Raw> && !PointerLike<T> && !kIsSpecialization<T, std::vector> &&
    !kIsSpecialization<T, std::map> && !kIsSpecialization<T, base::Nullable> && !kIsStdArray<T>;

}  // namespace traits
}  // namespace codec
