// The decoder's walk over typed targets: which rule reads a value into each
// type, records from maps (fields by wire name, unknown entries captured) or
// arrays, lists within the initial-allocation limit, maps, pointers. Included
// through codec/codec.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/type_name.h"
#include "codec/any.h"
#include "codec/decoder.h"
#include "codec/failure.h"
#include "codec/record.h"
#include "codec/traits.h"
#include "codec/unknown_fields.h"

namespace codec::internal {

// Depends on T so that a static_assert on it fires only when the branch holding it is instantiated
// for a type; a plain false could be refused for the template itself.
template <typename T>
inline constexpr bool kDecodeFalse = false;

// Declared ahead because the walk is recursive: lists, maps, fields and pointers call these
// functions, which lead back to them.
template <typename T>
void DecodeSlot(Decoder& d, T& v);
template <typename T>
void DecodeNonNil(Decoder& d, T& v);
void DecodeAny(Decoder& d, Any& v);

template <typename T>
void MarkPresent(T& v) {
  // A nullable container tells null from empty; without the mark, an empty list that arrived could
  // pass for a null one. For other types this does nothing.
  if constexpr (traits::NullableContainer<T>) v.SetPresent();
}

inline void CaptureRaw(Decoder& d, Raw& v) {
  // The span is valid only until the next read, so its bytes are put into v at once.
  std::span<const uint8_t> raw = d.nextValueBytes();
  v.assign(raw.begin(), raw.end());
  v.SetPresent();
}

// Bounds what an announced length alone makes the decoder allocate.
template <typename E>
size_t InitialLimit(const Decoder& d) {
  if (d.options().MaxInitLen > 0) return static_cast<size_t>(d.options().MaxInitLen);
  // Without a positive MaxInitLen, small elements get 256 KiB in all, such as 32768 elements of 8
  // bytes. At 64 bytes that share would be 4096 elements, where the fixed count takes over.
  if constexpr (sizeof(E) < 64) {
    return 262144 / sizeof(E);
  } else {
    return 4096;
  }
}

inline ContainerState ElementState(bool from_map, size_t i) {
  if (!from_map) return ContainerState::kArrayElem;
  // Here i counts keys and values together, so even positions are keys.
  return i % 2 == 0 ? ContainerState::kMapKey : ContainerState::kMapValue;
}

// Elements of a list, n of them (n < 0: until the break mark).
template <typename L>
void DecodeListElements(Decoder& d, L& v, int64_t n, bool from_map) {
  if (n == 0) {
    v.clear();
    MarkPresent(v);
    return;
  }
  if (n > 0) {
    size_t count = static_cast<size_t>(n);
    // The announced length is believed only up to the capacity or the limit. With an empty list of
    // 8-byte elements and 1000000 announced, 32768 are made at once and the rest one by one as
    // they arrive, so a short input fails before it costs much memory.
    size_t first = count <= v.capacity() ? count : std::min(count, InitialLimit<typename L::value_type>(d));
    // Elements already in the list survive the resize and are decoded over, so a record among them
    // keeps the fields its map does not name.
    v.resize(first);
    for (size_t i = 0; i < first; ++i) {
      d.Notice(ElementState(from_map, i));
      DecodeSlot(d, v[i]);
    }
    for (size_t i = first; i < count; ++i) {
      d.Notice(ElementState(from_map, i));
      v.emplace_back();
      DecodeSlot(d, v.back());
    }
    return;
  }
  size_t i = 0;
  for (; !d.CheckBreak(); ++i) {
    d.Notice(ElementState(from_map, i));
    if (i == v.size()) v.emplace_back();
    DecodeSlot(d, v[i]);
  }
  // Cuts off old elements that the input did not reach: a list of 5 that receives 3 ends with 3.
  v.resize(i);
  MarkPresent(v);
}

// Elements of a fixed-size array: those beyond its size are skipped or refused.
template <typename A>
void DecodeArrayElements(Decoder& d, A& v, int64_t n, bool from_map) {
  constexpr size_t size = std::tuple_size_v<A>;
  // A known length is refused before any element is read; with a break mark the excess shows only
  // when the loop gets there. Elements that the input does not reach keep their values.
  if (n > 0 && static_cast<uint64_t>(n) > size && d.options().ErrorIfNoArrayExpand) {
    d.Failf("cannot expand array len during decode from %v to %v", size, n);
  }
  for (size_t i = 0; n < 0 ? !d.CheckBreak() : i < static_cast<size_t>(n); ++i) {
    d.Notice(ElementState(from_map, i));
    if (i < size) {
      DecodeSlot(d, v[i]);
    } else if (d.options().ErrorIfNoArrayExpand) {
      d.Failf("cannot expand array len during decode from %v to %v", size, i + 1);
    } else {
      d.swallow();
    }
  }
}

// Lists and fixed-size arrays: from a byte or text string when their elements
// are bytes, else from an array, or from a map as key, value, key, value.
template <typename L>
void DecodeSequence(Decoder& d, L& v) {
  ValueType type = d.ContainerType();
  if (type == ValueType::kBytes || type == ValueType::kString) {
    if constexpr (traits::ByteList<L>) {
      BytesView bytes = d.DecodeBytes();
      v.assign(bytes.data, bytes.data + bytes.size);
      MarkPresent(v);
      return;
    } else if constexpr (traits::ByteArray<L>) {
      BytesView bytes = d.DecodeBytes();
      // An empty array's data() may be null, which memcpy must not get even for no bytes.
      if (v.size() > 0 && bytes.size > 0) {
        // Copies no more than the array holds: 6 bytes into an array of 4 write 4, and 2 bytes
        // leave the last two as they were.
        std::memcpy(v.data(), bytes.data, std::min(bytes.size, v.size()));
      }
      return;
    } else {
      d.Failf("bytes or string in the stream must be decoded into a slice or array of bytes, not %v",
              base::TypeName<L>());
    }
  }
  int64_t n;
  if (type == ValueType::kArray) {
    n = d.ReadArrayStart();
  } else if (type == ValueType::kMap) {
    n = d.ReadMapStart();
    // A map of 3 entries is read as 6 elements. A negative n stays as it is, since it stands for
    // the break mark.
    if (n > 0) n *= 2;
  } else {
    d.Failf("only encoded map or array can be decoded into a slice (%d)", static_cast<int>(type));
  }
  // Lives until the function ends, so the elements are read one level deeper; its destructor takes
  // the level back also when an element raises.
  Decoder::Nesting nesting(d);
  bool from_map = type == ValueType::kMap;
  if constexpr (traits::FixedArray<L>) {
    DecodeArrayElements(d, v, n, from_map);
  } else {
    DecodeListElements(d, v, n, from_map);
  }
  d.Notice(from_map ? ContainerState::kMapEnd : ContainerState::kArrayEnd);
}

template <typename M>
void DecodeMap(Decoder& d, M& v) {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  int64_t n = d.ReadMapStart();
  // The map is not cleared: arriving entries are merged into those it has, and an empty map from
  // the input still marks it present.
  MarkPresent(v);
  Decoder::Nesting nesting(d);
  for (int64_t i = 0; n < 0 ? !d.CheckBreak() : i < n; ++i) {
    d.Notice(ContainerState::kMapKey);
    K key{};
    DecodeSlot(d, key);
    if constexpr (std::is_same_v<K, Any>) {
      // A name sent as bytes becomes text, so it meets the same key sent as a string.
      if (key.kind() == Any::Kind::kBytes) key = Any(key.BytesValue().str());
    }
    d.Notice(ContainerState::kMapValue);
    if constexpr (!traits::Scalar<V>) {
      // A value already in the map is decoded in place and keeps what the input leaves out, unless
      // MapValueReset, or InterfaceReset for any values, asks for a new one. Scalars have nothing
      // to merge and skip the lookup.
      bool reuse = !d.options().MapValueReset && (!std::is_same_v<V, Any> || !d.options().InterfaceReset);
      if (reuse) {
        if (auto it = v.find(key); it != v.end()) {
          DecodeSlot(d, it->second);
          continue;
        }
      }
    }
    V value{};
    DecodeSlot(d, value);
    // A plain insert would keep the old value when the key is already there; this replaces it, so
    // the last of several equal keys wins.
    v.insert_or_assign(std::move(key), std::move(value));
  }
  d.Notice(ContainerState::kMapEnd);
}

// One field of a record, found by its collection position.
template <typename R, size_t P>
void DecodeField(Decoder& d, R& r) {
  constexpr const auto& field = std::get<P>(RecordInfo<R>::kFields);
  using V = typename std::remove_cvref_t<decltype(field)>::Value;
  // Raw is tested before nil, because it must keep an arriving nil as its encoded bytes.
  // FieldMaking, unlike FieldIn below, creates empty embedded pointers on the way to the field.
  if constexpr (std::is_same_v<V, Raw>) {
    DecodeSlot(d, FieldMaking(r, field));
  } else if (d.TryDecodeAsNil()) {
    // Behind an empty embedded pointer there is nothing to clear.
    if (V* v = FieldIn(r, field)) *v = V{};
  } else {
    DecodeNonNil(d, FieldMaking(r, field));
  }
}

template <typename R>
using FieldDecoder = void (*)(Decoder&, R&);

template <typename R, size_t... I>
constexpr auto MakeByName(std::index_sequence<I...>) {
  // The table follows the sorted names, and kSorted leads back to the collection position. For
  // fields collected as b, a, the sorted names are a, b and kSorted is 1, 0, so entry 0 decodes
  // field 1.
  return std::array<FieldDecoder<R>, sizeof...(I)>{&DecodeField<R, RecordInfo<R>::kSorted[I]>...};
}
template <typename R, size_t... I>
constexpr auto MakeInOrder(std::index_sequence<I...>) {
  // Arrays carry no names, so element i belongs to the field collected i-th; reordering a record's
  // fields changes how its arrays are read.
  return std::array<FieldDecoder<R>, sizeof...(I)>{&DecodeField<R, I>...};
}
template <typename R>
inline constexpr auto kByName = MakeByName<R>(std::make_index_sequence<RecordInfo<R>::kCount>{});
template <typename R>
inline constexpr auto kInOrder = MakeInOrder<R>(std::make_index_sequence<RecordInfo<R>::kCount>{});

// The position of a wire name among the sorted names, or -1. Fields usually
// arrive in name order, so the one after the last match is tried first.
template <typename R>
int FindField(std::string_view name, size_t hint) {
  constexpr const auto& names = RecordInfo<R>::kSortedNames;
  constexpr size_t n = names.size();
  // The hint is one past the last match and equals n after the last name, hence the range check.
  if (hint < n && names[hint] == name) return static_cast<int>(hint);
  if constexpr (n < 16) {
    for (size_t i = 0; i < n; ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  } else {
    // The binary search relies on kSortedNames being in string_view order; the scan for fewer than
    // 16 names does not.
    auto it = std::lower_bound(names.begin(), names.end(), name);
    return it != names.end() && *it == name ? static_cast<int>(it - names.begin()) : -1;
  }
}

template <typename R>
void DecodeRecordMap(Decoder& d, R& r, bool capture) {
  int64_t n = d.ReadMapStart();
  if (n == 0) {
    d.Notice(ContainerState::kMapEnd);
    return;  // the record keeps its fields and its kept unknown fields
  }
  Decoder::Nesting nesting(d);
  UnknownFieldSet unknown;
  size_t hint = 0;
  std::string name;
  for (int64_t i = 0; n < 0 ? !d.CheckBreak() : i < n; ++i) {
    d.Notice(ContainerState::kMapKey);
    BytesView key = d.DecodeStringAsBytes();  // valid until the next read
    int found = FindField<R>(key.text(), hint);
    // The key's bytes do not outlast the next read, so an unknown name is copied before its value
    // is touched. A known one needs only its position.
    if (found < 0) name.assign(key.text());
    d.Notice(ContainerState::kMapValue);
    if (found >= 0) {
      hint = static_cast<size_t>(found) + 1;
      kByName<R>[static_cast<size_t>(found)](d, r);
    } else if (capture) {
      if (base::Error err = unknown.add(name, d.nextValueBytes())) Raise(err);
    } else if (d.options().ErrorIfNoField && !name.empty()) {
      d.Failf("no matching struct field found when decoding stream map with key %s", name);
    } else {
      d.swallow();
    }
  }
  d.Notice(ContainerState::kMapEnd);
  if constexpr (RecordInfo<R>::kKeepsUnknown) {
    // Handed over only once the whole map is read, so a failure before that leaves the record's
    // earlier set alone. The new set is passed on even when every key was known and it is empty.
    if (capture) RecordInfo<R>::HandlerMaking(r).CodecSetUnknownFields(std::move(unknown));
  }
}

template <typename R>
void DecodeRecordArray(Decoder& d, R& r) {
  constexpr size_t fields = RecordInfo<R>::kCount;
  int64_t n = d.ReadArrayStart();
  Decoder::Nesting nesting(d);
  for (size_t i = 0; n < 0 ? !d.CheckBreak() : i < static_cast<size_t>(n); ++i) {
    d.Notice(ContainerState::kArrayElem);
    // Elements past the last field are refused or skipped; when fewer arrive, the remaining fields
    // keep their values.
    if (i < fields) {
      kInOrder<R>[i](d, r);
    } else if (d.options().ErrorIfNoField) {
      d.Failf("no matching struct field found when decoding stream array at index %v", i);
    } else {
      d.swallow();
    }
  }
  d.Notice(ContainerState::kArrayEnd);
}

template <typename R>
void DecodeRecord(Decoder& d, R& r) {
  bool capture = RecordInfo<R>::kKeepsUnknown && d.options().DecodeUnknownFields;
  ValueType type = d.ContainerType();
  // Unknown fields are kept under their names, which an array does not have, so a capturing record
  // refuses one that it would otherwise accept.
  if (capture && type != ValueType::kMap) RaiseText("can use UnknownFieldHandler only when decoding into a map");
  if (type == ValueType::kMap) return DecodeRecordMap(d, r, capture);
  if (type == ValueType::kArray) return DecodeRecordArray(d, r);
  RaiseText("only encoded map or array can be decoded into a struct");
}

template <typename T>
void DecodeBinary(Decoder& d, T& v) {
  BytesView bytes = d.DecodeBytes();
  if constexpr (traits::BinaryUnmarshalerInPlace<T>) {
    if (base::Error err = v.UnmarshalBinary(bytes.span())) Raise(err);
  } else {
    // The static form builds a new value, and v is replaced only if that succeeds; the in-place
    // form works on v itself.
    base::Result<T> made = T::UnmarshalBinary(bytes.span());
    if (!made.ok()) Raise(made.error());
    v = std::move(made).value();
  }
}

template <typename T>
void DecodeText(Decoder& d, T& v) {
  BytesView bytes = d.DecodeStringAsBytes();
  if constexpr (traits::TextUnmarshalerInPlace<T>) {
    if (base::Error err = v.UnmarshalText(bytes.text())) Raise(err);
  } else {
    base::Result<T> made = T::UnmarshalText(bytes.text());
    if (!made.ok()) Raise(made.error());
    v = std::move(made).value();
  }
}

// Must list the same types as the branches of DecodeKind: a type added only here stops at the
// static_assert there, and one added only there is not reached from DecodeNonNil.
template <typename T>
inline constexpr bool kDecodableKind = std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                                       std::is_same_v<T, std::string> || traits::ListLike<T> ||
                                       traits::FixedArray<T> || traits::MapLike<T> || traits::Record<T>;

template <typename T>
void DecodeKind(Decoder& d, T& v) {
  // bool has to come first, since it is also an integral type and would otherwise be read as a
  // number.
  if constexpr (std::is_same_v<T, bool>) {
    v = d.DecodeBool();
  } else if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> raw{};
    DecodeKind(d, raw);
    // A number that matches no enumerator is kept as it is.
    v = static_cast<T>(raw);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // The target's width goes along in bits, 16 for an int16_t, because the cast itself checks no
    // range.
    v = static_cast<T>(d.DecodeInt(static_cast<int>(sizeof(T) * 8)));
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(d.DecodeUint(static_cast<int>(sizeof(T) * 8)));
  } else if constexpr (std::is_same_v<T, float>) {
    v = static_cast<float>(d.DecodeFloat(true));
  } else if constexpr (std::is_floating_point_v<T>) {
    v = static_cast<T>(d.DecodeFloat(false));
  } else if constexpr (std::is_same_v<T, std::string>) {
    d.DecodeString(v);
  } else if constexpr (traits::ListLike<T> || traits::FixedArray<T>) {
    DecodeSequence(d, v);
  } else if constexpr (traits::MapLike<T>) {
    DecodeMap(d, v);
  } else if constexpr (traits::Record<T>) {
    DecodeRecord(d, v);
  } else {
    static_assert(kDecodeFalse<T>, "codec: no decoding for this type");
  }
}

template <typename T>
void DecodeNonNil(Decoder& d, T& v) {
  // The order of these tests is the rule: a type's own decoding wins over its kind, and the first
  // match ends the search. Callers deal with nil beforehand, as DecodeSlot does.
  if constexpr (traits::SelfDecoding<T>) {
    v.CodecDecodeSelf(d);
  } else if constexpr (std::is_same_v<T, RawExt>) {
    d.DecodeRawExt(v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    CaptureRaw(d, v);
  } else if constexpr (std::is_same_v<T, Any>) {
    DecodeAny(d, v);
  } else if constexpr (traits::PointerLike<T>) {
    // A pointee that exists is decoded over, not replaced; only an empty pointer gets a new one.
    if (!v) traits::MakePointee(v);
    DecodeNonNil(d, *v);
  } else {
    if constexpr (traits::Registrable<T>) {
      // Registration comes before the type's own unmarshalers, so a handle can override them.
      if (const extTypeTagFn* entry = d.FindExt<T>()) return d.DecodeExt(TargetRef{&v, OpsOf<T>()}, *entry);
    }
    constexpr bool kBinary = traits::BinaryUnmarshaler<T>;
    constexpr bool kText = traits::TextUnmarshaler<T>;
    if constexpr (kBinary) {
      // The unmarshaler that suits the format goes first. A type with only the text form is read
      // by its kind from a binary format if it has one, and by DecodeText if not.
      if (d.isBinary()) return DecodeBinary(d, v);
    }
    if constexpr (kText) {
      if (!d.isBinary()) return DecodeText(d, v);
    }
    if constexpr (kDecodableKind<T>) {
      DecodeKind(d, v);
    } else if constexpr (kBinary) {
      DecodeBinary(d, v);
    } else if constexpr (kText) {
      DecodeText(d, v);
    } else {
      static_assert(kDecodeFalse<T>, "codec: no decoding for this type");
    }
  }
}

// One slot: a nil gives the type's zero value (a null container, an empty
// pointer); anything else goes to the type's rule.
template <typename T>
void DecodeSlot(Decoder& d, T& v) {
  if constexpr (std::is_same_v<T, Raw>) {
    CaptureRaw(d, v);
  } else {
    if (d.TryDecodeAsNil()) {
      v = T{};
      return;
    }
    DecodeNonNil(d, v);
  }
}

}  // namespace codec::internal

namespace codec {

template <typename T>
void Decoder::MustDecode(T* target) {
  if (target == nullptr) {
    // Failf does not return, so a null target is not dereferenced below.
    Failf("cannot decode into non-pointer or nil pointer. Got: %v, %T, %v", "ptr", target, "<nil>");
  }
  internal::DecodeSlot(*this, *target);
}

template <typename T>
base::Error Decoder::Decode(T* target) {
  try {
    MustDecode(target);
  } catch (const Failure& f) {
    return f.error;
  }
  return {};
}

}  // namespace codec
