// The encoder's walk over typed values: which rule writes a value of each type,
// records in map form (ascending wire names, omitted empties, kept unknown
// fields merged in) or array form, lists, maps (canonical when asked) and
// pointers. Included through codec/codec.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/any.h"
#include "codec/encoder.h"
#include "codec/failure.h"
#include "codec/record.h"
#include "codec/traits.h"
#include "codec/unknown_fields.h"

namespace codec::internal {

// Writes a typed value by a rule chosen from its type and, where the type leaves a choice, from
// the handle's options. MustEncode passes the value to EncodeValue, which tries self-encoding, raw
// and any values, pointers, registered extensions and marshalers before the rules of the type's
// kind; containers, records and pointers come back to EncodeValue for what they hold. Container
// headers carry a count, so code that can leave entries out counts before it writes. Problems are
// raised as a Failure that unwinds the walk until Encode catches it, rolls the output back to
// where the call began and returns the error.
template <typename T>
inline constexpr bool kDependentFalse = false;

template <typename T>
void EncodeValue(Encoder& e, const T& v);
void EncodeAny(Encoder& e, const Any& v);

// Null and empty differ in the output: a null list or map is written as nil, an empty one as a
// container of length 0. Types without a null state answer false.
template <typename T>
bool IsNull(const T& v) {
  if constexpr (traits::NullableContainer<T>) {
    return v.is_null();
  } else {
    return false;
  }
}

// Whether a type is written by the rules of its kind (scalars, containers, records).
template <typename T>
inline constexpr bool kHasKind = std::is_arithmetic_v<T> || std::is_enum_v<T> || traits::Text<T> ||
                                 traits::ListLike<T> || traits::FixedArray<T> || traits::MapLike<T> ||
                                 traits::Record<T>;

template <typename R>
bool RecordIsEmpty(const R& r);

// The test behind kOmitEmpty. Pointers and any values are never followed; a
// record is empty only under kOmitEmptyCheckStruct, when all its fields are.
template <typename T>
bool IsEmpty(const T& v, bool check_struct) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Negative zero equals 0 and counts as empty; NaN does not, so it is written.
    return v == 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(v) == 0;
  } else if constexpr (traits::Text<T>) {
    return v.empty();
  } else if constexpr (traits::PointerLike<T>) {
    return !v;
  } else if constexpr (std::is_same_v<T, Any>) {
    return v.is_nil();
  } else if constexpr (traits::FixedArray<T>) {
    // The length is part of the type, so an array full of zeros is not empty; a zero-length array
    // is.
    return std::tuple_size_v<T> == 0;
  } else if constexpr (traits::ListLike<T> || traits::MapLike<T>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, UnknownFieldSetHandler>) {
    return v.CodecGetUnknownFields().empty();
  } else if constexpr (std::is_same_v<T, RawExt>) {
    return check_struct && v.Tag == 0 && v.Data.empty() && v.Value == nullptr;
  } else if constexpr (traits::Record<T>) {
    return check_struct && RecordIsEmpty(v);
  } else if constexpr (std::equality_comparable<T> && std::is_default_constructible_v<T>) {
    // The last rule, for types that match none above: empty means equal to a default-constructed
    // value, and that only when structs are checked.
    return check_struct && v == T{};
  } else {
    return false;
  }
}

template <typename R, typename D>
bool DeclaredMemberIsEmpty(const R& r, const D& d) {
  // Record-wide options sit among the declared items but hold no data, so they must not make a
  // record count as filled.
  if constexpr (std::is_same_v<D, RecordOptions>) {
    return true;
  } else {
    return IsEmpty(r.*(d.member), true);  // an embedded pointer counts as itself, unfollowed
  }
}

// Every declared member empty, by the rules above with kOmitEmptyCheckStruct.
template <typename R>
bool RecordIsEmpty(const R& r) {
  return std::apply([&](const auto&... d) { return (DeclaredMemberIsEmpty(r, d) && ...); }, R::template kCodec<>.items);
}

template <typename T>
void EncodeBinary(Encoder& e, const T& v) {
  base::Result<base::Bytes> bytes = v.MarshalBinary();
  if (!bytes.ok()) Raise(bytes.error());
  if (bytes->is_null()) return e.EncodeNil();
  e.EncodeStringBytes(*bytes);
}

template <typename T>
void EncodeText(Encoder& e, const T& v) {
  base::Result<std::string> text = v.MarshalText();
  if (!text.ok()) Raise(text.error());
  e.EncodeString(*text);
}

template <typename L>
void EncodeList(Encoder& e, const L& v) {
  if (IsNull(v)) return e.EncodeNil();
  e.EncodeArrayStart(v.size());
  for (const auto& element : v) {
    e.Notice(ContainerState::kArrayElem);
    EncodeValue(e, element);
  }
  e.Notice(ContainerState::kArrayEnd);
}

template <typename K>
void EncodeKey(Encoder& e, const K& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    e.EncodeSymbol(key);
  } else {
    EncodeValue(e, key);
  }
}

// Maps whose own order is already the canonical one.
template <typename M>
inline constexpr bool kCanonicalByItself =
    (std::is_same_v<typename M::key_compare, std::less<typename M::key_type>> ||
     std::is_same_v<typename M::key_compare, std::less<>>) &&
    (std::is_integral_v<typename M::key_type> || std::is_enum_v<typename M::key_type> ||
     std::is_same_v<typename M::key_type, std::string> || std::is_same_v<typename M::key_type, base::Bytes> ||
     std::is_same_v<typename M::key_type, std::vector<uint8_t>>);

// NaN first, then by value.
template <typename F>
bool FloatKeyLess(F a, F b) {
  // Plain < is false both ways between NaN and a number, which breaks the strict ordering that
  // sorting needs. Here NaN comes before the numbers and two NaNs are equivalent: 2, NaN, -1 sorts
  // as NaN, -1, 2.
  if (std::isnan(a)) return !std::isnan(b);
  if (std::isnan(b)) return false;
  return a < b;
}

template <typename M>
void EncodeEntries(Encoder& e, const M& m) {
  for (const auto& [key, value] : m) {
    e.Notice(ContainerState::kMapKey);
    EncodeKey(e, key);
    e.Notice(ContainerState::kMapValue);
    EncodeValue(e, value);
  }
}

// Every other key type: each key encoded on its own, entries in byte order of
// those encodings, which are then written unchanged.
template <typename M>
void EncodeEntriesByKeyBytes(Encoder& e, const M& m) {
  base::Bytes keys;
  keys.reserve(16 * m.size());
  Encoder key_encoder(e.handle(), &keys);
  // Keeps offsets rather than pointers into keys, whose storage may move as it grows. The value
  // pointers stay good because m is not changed here.
  struct Entry {
    size_t begin, end;
    const typename M::mapped_type* value;
  };
  std::vector<Entry> entries;
  entries.reserve(m.size());
  for (const auto& [key, value] : m) {
    size_t begin = keys.size();
    // Finishes its output before returning, so keys.size() on the next line is the end of this
    // key.
    key_encoder.MustEncode(key);
    entries.push_back({begin, keys.size(), &value});
  }
  auto bytes = [&](const Entry& x) { return std::span<const uint8_t>(keys.data() + x.begin, x.end - x.begin); };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    auto x = bytes(a), y = bytes(b);
    // Compares unsigned bytes, a shorter prefix first. In MessagePack the key b is a1 62 and the
    // key aa is a2 61 61, so b comes first: the header byte decides before the letters.
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  });
  for (const Entry& x : entries) {
    e.Notice(ContainerState::kMapKey);
    e.asis(bytes(x));
    e.Notice(ContainerState::kMapValue);
    EncodeValue(e, *x.value);
  }
}

template <typename M>
void EncodeMap(Encoder& e, const M& m) {
  using K = typename M::key_type;
  if (IsNull(m)) return e.EncodeNil();
  e.EncodeMapStart(m.size());
  if (!m.empty()) {
    // Decided at compile time: integers, enums, strings and byte lists under std::less are sorted
    // already, so the Canonical option changes nothing for them.
    if constexpr (kCanonicalByItself<M>) {
      EncodeEntries(e, m);
    } else if (!e.options().Canonical) {
      EncodeEntries(e, m);
    } else if constexpr (std::is_same_v<K, bool>) {
      EncodeEntries(e, m);
    } else if constexpr (std::is_floating_point_v<K>) {
      std::vector<const typename M::value_type*> entries;
      entries.reserve(m.size());
      for (const auto& entry : m) entries.push_back(&entry);
      std::stable_sort(entries.begin(), entries.end(),
                       [](auto* a, auto* b) { return FloatKeyLess(a->first, b->first); });
      for (const auto* entry : entries) {
        e.Notice(ContainerState::kMapKey);
        EncodeValue(e, entry->first);
        e.Notice(ContainerState::kMapValue);
        EncodeValue(e, entry->second);
      }
    } else {
      EncodeEntriesByKeyBytes(e, m);
    }
  }
  e.Notice(ContainerState::kMapEnd);
}

// Options given for the whole record are added to the field's own, so kOmitEmpty set on the record
// applies to each field.
template <typename R, size_t P>
inline constexpr uint32_t kFieldOptions =
    std::get<P>(RecordInfo<R>::kFields).leaf.options | RecordInfo<R>::kFieldOptions;

// Whether the field at collection position P is left out of the map form.
template <typename R, size_t P>
bool Omitted(const R& r) {
  constexpr uint32_t options = kFieldOptions<R, P>;
  if constexpr ((options & kOmitEmpty) == 0) {
    return false;
  } else {
    // FieldIn gives null when an embedded pointer on the way is empty. With kOmitEmpty such a
    // field is left out; without it, EncodeFieldValue writes nil.
    const auto* v = FieldIn(r, std::get<P>(RecordInfo<R>::kFields));
    return v == nullptr || IsEmpty(*v, (options & kOmitEmptyCheckStruct) != 0);
  }
}

// A field's value; nil behind an empty embedded pointer.
template <typename R, size_t P>
void EncodeFieldValue(Encoder& e, const R& r) {
  const auto* v = FieldIn(r, std::get<P>(RecordInfo<R>::kFields));
  if (v == nullptr) return e.EncodeNil();
  EncodeValue(e, *v);
}

// A field name as MessagePack writes it: a fixstr header and the name (names
// of 32 bytes or more depend on WriteExt and are written by the driver).
template <typename R, size_t P>
constexpr auto EncodedName() {
  constexpr std::string_view name = std::get<P>(RecordInfo<R>::kFields).leaf.name;
  std::array<uint8_t, name.size() + 1> out{};
  // The mask leaves lengths below 32 unchanged, and the callers use this array just for those. The
  // name raw gives a3 72 61 77.
  out[0] = static_cast<uint8_t>(0xa0 | (name.size() & 0x1f));
  for (size_t i = 0; i < name.size(); ++i) out[i + 1] = static_cast<uint8_t>(name[i]);
  return out;
}
template <typename R, size_t P>
inline constexpr auto kEncodedName = EncodedName<R, P>();

template <typename R, size_t P>
void EncodeName(Encoder& e) {
  constexpr std::string_view name = std::get<P>(RecordInfo<R>::kFields).leaf.name;
  if constexpr (name.size() < 32) {
    if (e.is_msgpack()) return e.output().Write(kEncodedName<R, P>.data(), kEncodedName<R, P>.size());
  }
  e.EncodeSymbol(name);
}

// One entry of the map form. With kMsgpack the format is known to be
// MessagePack: names are written pre-encoded and no separators are noticed.
template <bool kMsgpack, typename R, size_t P>
void EncodeEntry(Encoder& e, const R& r) {
  // Must give the same answer as the count made in EncodeRecordMap, or the map header would not
  // match its entries.
  if (Omitted<R, P>(r)) return;
  constexpr std::string_view name = std::get<P>(RecordInfo<R>::kFields).leaf.name;
  if constexpr (kMsgpack && name.size() < 32) {
    e.output().Write(kEncodedName<R, P>.data(), kEncodedName<R, P>.size());
  } else {
    e.Notice(ContainerState::kMapKey);
    EncodeName<R, P>(e);
    e.Notice(ContainerState::kMapValue);
  }
  EncodeFieldValue<R, P>(e, r);
}

template <bool kMsgpack, typename R, size_t... I>
void EncodeRecordMap(Encoder& e, const R& r, std::index_sequence<I...>) {
  using Info = RecordInfo<R>;
  // Counts the entries that will be written, since the header goes out before them. The record
  // must not change until the last one is written.
  size_t count = (size_t{0} + ... + (Omitted<R, Info::kSorted[I]>(r) ? 0 : 1));
  if constexpr (kMsgpack) {
    // Up to 15 entries fit in the header byte itself: 2 entries give 82. From 16 on the header is
    // left to EncodeMapStart.
    if (count < 16) {
      e.output().WriteByte(static_cast<uint8_t>(0x80 | count));
    } else {
      e.EncodeMapStart(count);
    }
  } else {
    e.EncodeMapStart(count);
  }
  (EncodeEntry<kMsgpack, R, Info::kSorted[I]>(e, r), ...);
  if constexpr (!kMsgpack) e.Notice(ContainerState::kMapEnd);
}

// The known fields in name order, for merging with kept unknown ones.
template <typename R>
struct KnownField {
  std::string_view name;
  // Function pointers let the merge pick a field by a run-time index, though each field's code is
  // made for a compile-time position.
  bool (*omitted)(const R&);
  void (*write)(Encoder&, const R&);
};

template <typename R, size_t... I>
constexpr auto MakeKnownFields(std::index_sequence<I...>) {
  using Info = RecordInfo<R>;
  return std::array<KnownField<R>, sizeof...(I)>{
      KnownField<R>{Info::kSortedNames[I], &Omitted<R, Info::kSorted[I]>, &EncodeFieldValue<R, Info::kSorted[I]>}...};
}

template <typename R>
inline constexpr auto kKnownFields = MakeKnownFields<R>(std::make_index_sequence<RecordInfo<R>::kCount>{});

// Walks known and unknown entries together in ascending name order. A kept
// unknown field named like a known field that is written is a failure; named
// like one left out as empty, it takes that field's place.
template <typename R, typename Visit>
void MergeEntries(const R& r, const UnknownFieldSet& unknown, Visit visit) {
  const auto& known = kKnownFields<R>;
  size_t i = 0;
  auto u = unknown.fields().begin();
  // Keeps i on a field that will be written or at the end, so an omitted field is not compared
  // with an unknown one. With known a and c, c empty, and unknown b and c, the walk gives a, b and
  // the unknown c.
  auto skip_omitted = [&] {
    while (i < known.size() && known[i].omitted(r)) ++i;
  };
  skip_omitted();
  while (i < known.size() || u != unknown.fields().end()) {
    // Relies on both sides being in ascending order under the same byte comparison; the smaller
    // name goes first and just its side moves on.
    if (u == unknown.fields().end() || (i < known.size() && known[i].name < std::string_view(u->first))) {
      visit(known[i].name, &known[i], nullptr);
      ++i;
      skip_omitted();
    } else if (i < known.size() && known[i].name == std::string_view(u->first)) {
      // Writing both would put one key twice in the map, and dropping either would lose data.
      Raisef("Duplicate field with name %q", u->first);
    } else {
      visit(std::string_view(u->first), nullptr, &u->second);
      ++u;
    }
  }
}

template <typename R>
void EncodeRecordMerged(Encoder& e, const R& r, const UnknownFieldSet& unknown) {
  size_t count = 0;
  // The first walk counts, and raises a duplicate name before the header is written; the second
  // writes the same entries in the same order.
  MergeEntries(r, unknown, [&](std::string_view, const KnownField<R>*, const base::Bytes*) { ++count; });
  e.EncodeMapStart(count);
  MergeEntries(r, unknown, [&](std::string_view name, const KnownField<R>* known, const base::Bytes* raw) {
    e.Notice(ContainerState::kMapKey);
    if (known != nullptr) {
      e.EncodeSymbol(name);
    } else {
      e.EncodeKeptName(name);
    }
    e.Notice(ContainerState::kMapValue);
    if (known != nullptr) {
      known->write(e, r);
    } else {
      e.asis(raw->span());
    }
  });
  e.Notice(ContainerState::kMapEnd);
}

template <typename R, size_t P>
void EncodeArrayElement(Encoder& e, const R& r) {
  constexpr uint32_t options = kFieldOptions<R, P>;
  e.Notice(ContainerState::kArrayElem);
  const auto* v = FieldIn(r, std::get<P>(RecordInfo<R>::kFields));
  if (v == nullptr) return e.EncodeNil();
  using V = std::remove_cvref_t<decltype(*v)>;
  // Empty scalars are written as they are; other empty kinds as nil.
  if constexpr ((options & kOmitEmpty) != 0 && !traits::Scalar<V>) {
    if (IsEmpty(*v, (options & kOmitEmptyCheckStruct) != 0)) return e.EncodeNil();
  }
  EncodeValue(e, *v);
}

template <typename R, size_t... I>
void EncodeRecordArray(Encoder& e, const R& r, std::index_sequence<I...>) {
  // The count is fixed by the type: fields go out in collection order, not sorted, and one without
  // a value still fills its place with nil, since readers go by position.
  e.EncodeArrayStart(sizeof...(I));
  (EncodeArrayElement<R, I>(e, r), ...);
  e.Notice(ContainerState::kArrayEnd);
}

template <typename R>
void EncodeRecord(Encoder& e, const R& r) {
  using Info = RecordInfo<R>;
  constexpr auto fields = std::make_index_sequence<Info::kCount>{};
  const bool unknown = Info::kKeepsUnknown && e.options().EncodeUnknownFields;
  if (Info::kAsArray || e.options().StructToArray) {
    // Array form has no names to file unknown fields under. The refusal depends on the type and
    // the options alone, so it also comes when no unknown field is held.
    if (unknown) RaiseText("can use UnknownFieldHandler only when encoding into a map");
    return EncodeRecordArray(e, r, fields);
  }
  if constexpr (Info::kKeepsUnknown) {
    if (unknown) {
      const UnknownFieldSetHandler* handler = Info::Handler(r);
      if (handler != nullptr && !handler->CodecGetUnknownFields().empty()) {
        return EncodeRecordMerged(e, r, handler->CodecGetUnknownFields());
      }
    }
  }
  if (e.is_msgpack()) return EncodeRecordMap<true>(e, r, fields);
  EncodeRecordMap<false>(e, r, fields);
}

template <typename T>
void EncodeKind(Encoder& e, const T& v) {
  // bool is tested first because it is also an unsigned integral type and would otherwise be
  // written as a number.
  if constexpr (std::is_same_v<T, bool>) {
    e.EncodeBool(v);
  } else if constexpr (std::is_enum_v<T>) {
    EncodeKind(e, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    e.EncodeInt(v);
  } else if constexpr (std::is_integral_v<T>) {
    e.EncodeUint(v);
  } else if constexpr (std::is_same_v<T, float>) {
    e.EncodeFloat32(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    e.EncodeFloat64(static_cast<double>(v));
  } else if constexpr (traits::Text<T>) {
    e.EncodeString(v);
  } else if constexpr (traits::ByteList<T>) {
    // Byte lists are tested before other lists, whose rule would write each byte as an integer
    // element.
    if (IsNull(v)) return e.EncodeNil();
    e.EncodeStringBytes(std::span<const uint8_t>(v.data(), v.size()));
  } else if constexpr (traits::ByteArray<T>) {
    e.EncodeStringBytes(std::span<const uint8_t>(v.data(), v.size()));
  } else if constexpr (traits::ListLike<T> || traits::FixedArray<T>) {
    EncodeList(e, v);
  } else if constexpr (traits::MapLike<T>) {
    EncodeMap(e, v);
  } else if constexpr (traits::Record<T>) {
    EncodeRecord(e, v);
  } else {
    static_assert(kDependentFalse<T>, "codec: no encoding for this type");
  }
}

template <typename P>
void EncodePointer(Encoder& e, const P& p) {
  if (!p) return e.EncodeNil();
  using E = traits::Pointee<P>;
  if constexpr (traits::Record<E>) {
    if (e.options().CheckCircularRef) {
      // The record stays entered while its contents are written, so it may appear twice side by
      // side but not inside itself. A failure in between skips LeaveRecord; Encode then clears
      // path_.
      e.EnterRecord(&*p);
      EncodeValue(e, *p);
      e.LeaveRecord(&*p);
      return;
    }
  }
  EncodeValue(e, *p);
}

template <typename T>
void EncodeValue(Encoder& e, const T& v) {
  // The order of these tests is the order of precedence. A type that writes itself does so even
  // when an extension is registered for it.
  if constexpr (traits::SelfEncoding<T>) {
    v.CodecEncodeSelf(e);
  } else if constexpr (std::is_same_v<T, RawExt>) {
    e.EncodeRawExt(v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    // Writing no bytes at all would leave the enclosing container one value short.
    if (v.empty()) return e.EncodeNil();
    e.asis(v.span());
  } else if constexpr (std::is_same_v<T, Any>) {
    EncodeAny(e, v);
  } else if constexpr (traits::PointerLike<T>) {
    // Pointers are followed before extensions are looked up, so a registered extension applies to
    // the pointed-to value.
    EncodePointer(e, v);
  } else {
    if constexpr (traits::Registrable<T>) {
      // Looked up at run time: without a registration for T the value falls through to its
      // marshaler or kind.
      if (const extTypeTagFn* entry = e.FindExt<T>()) return e.EncodeExt(ValueRef{&v, OpsOf<T>()}, *entry);
    }
    constexpr bool kBinary = traits::BinaryMarshaler<T>;
    constexpr bool kText = traits::TextMarshaler<T>;
    if constexpr (kBinary) {
      if (e.isBinary()) return EncodeBinary(e, v);
    }
    if constexpr (kText) {
      if (!e.isBinary()) return EncodeText(e, v);
    }
    // A type with a kind uses it when its marshaler does not suit the format. One without a kind
    // uses whichever marshaler it has: with MarshalText alone it is written as text even in a
    // binary format.
    if constexpr (kHasKind<T>) {
      EncodeKind(e, v);
    } else if constexpr (kBinary) {
      EncodeBinary(e, v);
    } else if constexpr (kText) {
      EncodeText(e, v);
    } else {
      static_assert(kDependentFalse<T>, "codec: no encoding for this type");
    }
  }
}

}  // namespace codec::internal

namespace codec {

template <typename T>
void Encoder::MustEncode(const T& value) {
  // At the top level a null byte list is an empty byte string.
  if constexpr (traits::ByteList<T> && !traits::Registrable<T> && !std::is_same_v<T, Raw>) {
    EncodeStringBytes(std::span<const uint8_t>(value.data(), value.size()));
  } else {
    internal::EncodeValue(*this, value);
  }
  out_.Finish();
}

template <typename T>
base::Error Encoder::Encode(const T& value) {
  size_t mark = out_.Mark();
  try {
    MustEncode(value);
  } catch (const Failure& f) {
    // Takes back just what this call wrote: after a successful 7, a failed Encode leaves 07 in
    // place.
    out_.Rollback(mark);
    path_.clear();
    return f.error;
  }
  return {};
}

}  // namespace codec
