// Record declarations. A record declares its fields once, at compile time, and
// the encoder and decoder walk that declaration; nothing is looked up at run
// time beyond a field's wire name.
//
//   struct Entry {
//     std::string name;
//     int64_t size = 0;
//     base::List<Ptr> blocks;
//     BlockInfo info;                          // a record whose fields are promoted
//     codec::UnknownFieldSetHandler unknown;   // keeps fields this version does not know
//
//     TARN_CODEC_RECORD(Entry,
//         TARN_CODEC_FIELD(name, "n"),
//         TARN_CODEC_FIELD(size, "s", codec::kOmitEmpty),
//         TARN_CODEC_FIELD(blocks, "b"),
//         TARN_CODEC_EMBED(info),
//         TARN_CODEC_EMBED(unknown));
//   };
//
// - TARN_CODEC_FIELD(member, "wire", options): one field. Options: kOmitEmpty
//   (left out when empty), kOmitEmptyCheckStruct (a record field counts as empty
//   when all its fields are). An empty wire name keeps the member's name.
// - TARN_CODEC_EMBED(member): a record (or an optional / unique_ptr / shared_ptr
//   of one) whose fields are promoted into this one, or the UnknownFieldSetHandler.
//   Fields are collected depth first: this record's own fields in order, then
//   each embedded record's fields completely; the first field collected under a
//   member name or a wire name keeps it, later ones are dropped.
// - TARN_CODEC_OPTIONS(codec::kToArray | ...): record-level options. kToArray
//   writes the record as an array of its fields in collection order; kOmitEmpty
//   and kOmitEmptyCheckStruct apply to every field.
// Two fields of one declaration with the same wire name do not compile.
//
// Records are written as maps from wire names to values, in ascending byte order
// of the names (capitals first), whatever the declaration order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "codec/traits.h"
#include "codec/unknown_fields.h"

namespace codec {

inline constexpr uint32_t kOmitEmpty = 1u << 0;
inline constexpr uint32_t kOmitEmptyCheckStruct = 1u << 1;
inline constexpr uint32_t kToArray = 1u << 2;

template <typename C, typename M>
struct FieldDecl {
  using Member = M;
  M C::*member;
  std::string_view name;      // on the wire
  std::string_view declared;  // the member's own name
  uint32_t options;
};

template <typename C, typename M>
struct EmbedDecl {
  using Member = M;
  M C::*member;
};

struct RecordOptions {
  uint32_t options;
};

template <typename C, typename M>
constexpr FieldDecl<C, M> Field(M C::*member, std::string_view name, std::string_view declared,
                                uint32_t options = 0) {
  return {member, name.empty() ? declared : name, declared.empty() ? name : declared, options};
}

template <typename C, typename M>
constexpr EmbedDecl<C, M> Embed(M C::*member) {
  return {member};
}

constexpr RecordOptions Options(uint32_t options) { return {options}; }

namespace record_internal {

// Not constexpr: a declaration that reaches one of these does not compile.
void DuplicateWireNameInRecordDeclaration();
void EmptyWireNameInRecordDeclaration();

template <typename D>
constexpr std::string_view WireNameOf(const D&) {
  return {};
}
template <typename C, typename M>
constexpr std::string_view WireNameOf(const FieldDecl<C, M>& f) {
  if (f.name.empty()) EmptyWireNameInRecordDeclaration();
  return f.name;
}

}  // namespace record_internal

template <typename... D>
class Record {
 public:
  constexpr Record(D... decls) : items(decls...) {
    std::array<std::string_view, sizeof...(D)> names{record_internal::WireNameOf(decls)...};
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t j = i + 1; j < names.size(); ++j) {
        if (!names[i].empty() && names[i] == names[j]) record_internal::DuplicateWireNameInRecordDeclaration();
      }
    }
  }

  std::tuple<D...> items;
};

namespace record_internal {

template <typename... T>
struct TypeList {};

template <typename T, typename List>
inline constexpr bool kContains = false;
template <typename T, typename... U>
inline constexpr bool kContains<T, TypeList<U...>> = (std::is_same_v<T, U> || ...);

template <typename List, typename T>
struct AppendType;
template <typename... U, typename T>
struct AppendType<TypeList<U...>, T> {
  using type = TypeList<U..., T>;
};

// What an embedded member holds: the record itself or the pointee of a pointer.
template <typename M>
struct Embedded {
  using type = M;
  static constexpr bool kPointer = false;
};
template <traits::PointerLike M>
struct Embedded<M> {
  using type = traits::Pointee<M>;
  static constexpr bool kPointer = true;
};

template <typename From, typename To>
using CopyConst = std::conditional_t<std::is_const_v<From>, const To, To>;

// One collected field: the embedded members leading to it, then the field.
template <typename Leaf, typename... Steps>
struct Flat {
  using Value = typename Leaf::Member;
  std::tuple<Steps...> steps;
  Leaf leaf;
};

// A promoted member (the unknown-field holder, record options) and its depth.
template <typename Leaf, typename... Steps>
struct Promoted {
  std::tuple<Steps...> steps;
  Leaf leaf;
  static constexpr size_t kDepth = sizeof...(Steps);
};

template <typename... Steps, typename C, typename M>
constexpr auto FieldOf(const std::tuple<Steps...>& prefix, const FieldDecl<C, M>& f) {
  return std::tuple{Flat<FieldDecl<C, M>, Steps...>{prefix, f}};
}
template <typename Prefix, typename D>
constexpr auto FieldOf(const Prefix&, const D&) {
  return std::tuple<>{};
}

template <typename R, typename Visited, typename Prefix>
constexpr auto Collect(const Prefix& prefix);

template <typename Visited, typename Prefix, typename C, typename M>
constexpr auto EmbeddedFieldsOf(const Prefix& prefix, const EmbedDecl<C, M>& e) {
  using E = typename Embedded<M>::type;
  static_assert(traits::Record<E> || std::is_same_v<E, UnknownFieldSetHandler>,
                "TARN_CODEC_EMBED takes a record, a pointer to one, or the UnknownFieldSetHandler");
  if constexpr (!traits::Record<E> || kContains<E, Visited>) {
    return std::tuple<>{};
  } else {
    return Collect<E, typename AppendType<Visited, E>::type>(std::tuple_cat(prefix, std::tuple{e}));
  }
}
template <typename Visited, typename Prefix, typename D>
constexpr auto EmbeddedFieldsOf(const Prefix&, const D&) {
  return std::tuple<>{};
}

// Every field of R in collection order, names not yet deduplicated.
template <typename R, typename Visited, typename Prefix>
constexpr auto Collect(const Prefix& prefix) {
  auto own = std::apply([&](const auto&... d) { return std::tuple_cat(FieldOf(prefix, d)...); }, R::template kCodec<>.items);
  auto promoted = std::apply(
      [&](const auto&... d) { return std::tuple_cat(EmbeddedFieldsOf<Visited>(prefix, d)...); }, R::template kCodec<>.items);
  return std::tuple_cat(own, promoted);
}

// Promoted members: the unknown-field holder and the record options, found in
// the record itself or through its embedded records (depth first).
enum class PromotedKind { kHandler, kOptions };

template <typename D>
inline constexpr bool kIsHandlerDecl = false;
template <typename C>
inline constexpr bool kIsHandlerDecl<EmbedDecl<C, UnknownFieldSetHandler>> = true;

template <PromotedKind K, typename D>
inline constexpr bool kMatches =
    K == PromotedKind::kHandler ? kIsHandlerDecl<D> : std::is_same_v<D, RecordOptions>;

template <PromotedKind K, typename R, typename Visited, typename Prefix>
constexpr auto CollectPromoted(const Prefix& prefix);

template <PromotedKind K, typename... Steps, typename D>
constexpr auto OwnPromoted(const std::tuple<Steps...>& prefix, const D& d) {
  if constexpr (kMatches<K, D>) {
    return std::tuple{Promoted<D, Steps...>{prefix, d}};
  } else {
    return std::tuple<>{};
  }
}

template <PromotedKind K, typename Visited, typename Prefix, typename C, typename M>
constexpr auto NestedPromoted(const Prefix& prefix, const EmbedDecl<C, M>& e) {
  using E = typename Embedded<M>::type;
  if constexpr (!traits::Record<E> || kContains<E, Visited>) {
    return std::tuple<>{};
  } else {
    return CollectPromoted<K, E, typename AppendType<Visited, E>::type>(std::tuple_cat(prefix, std::tuple{e}));
  }
}
template <PromotedKind K, typename Visited, typename Prefix, typename D>
constexpr auto NestedPromoted(const Prefix&, const D&) {
  return std::tuple<>{};
}

template <PromotedKind K, typename R, typename Visited, typename Prefix>
constexpr auto CollectPromoted(const Prefix& prefix) {
  auto own = std::apply([&](const auto&... d) { return std::tuple_cat(OwnPromoted<K>(prefix, d)...); },
                        R::template kCodec<>.items);
  auto nested = std::apply(
      [&](const auto&... d) { return std::tuple_cat(NestedPromoted<K, Visited>(prefix, d)...); }, R::template kCodec<>.items);
  return std::tuple_cat(own, nested);
}

// Which of the promoted candidates counts: the shallowest, when it is the only
// one at its depth; -1 when there is none or the shallowest are ambiguous.
template <typename Tuple>
constexpr int ChoosePromoted(const Tuple& candidates) {
  constexpr size_t n = std::tuple_size_v<Tuple>;
  if constexpr (n == 0) {
    return -1;
  } else {
    std::array<size_t, n> depths = std::apply([](const auto&... c) { return std::array<size_t, n>{c.kDepth...}; },
                                              candidates);
    size_t best = *std::min_element(depths.begin(), depths.end());
    int found = -1;
    for (size_t i = 0; i < n; ++i) {
      if (depths[i] != best) continue;
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
    return found;
  }
}

// Which collected fields keep their names: the first under a member name (a
// later one with that member name is dropped), then the first under a wire name.
template <typename Tuple>
constexpr auto KeepMask(const Tuple& all) {
  constexpr size_t n = std::tuple_size_v<Tuple>;
  std::array<std::string_view, n> names{}, declared{};
  std::apply(
      [&](const auto&... f) {
        size_t i = 0;
        ((names[i] = f.leaf.name, declared[i] = f.leaf.declared, ++i), ...);
      },
      all);
  std::array<bool, n> keep{}, noted{};
  for (size_t i = 0; i < n; ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || (noted[j] && declared[j] == declared[i]);
    if (seen) continue;
    noted[i] = true;
    for (size_t j = 0; j < i; ++j) seen = seen || (keep[j] && names[j] == names[i]);
    if (!seen) keep[i] = true;
  }
  return keep;
}

template <size_t K, size_t N>
constexpr std::array<size_t, K> KeptIndexes(const std::array<bool, N>& keep) {
  std::array<size_t, K> out{};
  size_t k = 0;
  for (size_t i = 0; i < N; ++i) {
    if (keep[i]) out[k++] = i;
  }
  return out;
}

template <typename R>
inline constexpr auto kAll = Collect<R, TypeList<R>>(std::tuple<>{});
template <typename R>
inline constexpr auto kKeep = KeepMask(kAll<R>);
template <typename R>
inline constexpr size_t kCount = static_cast<size_t>(std::count(kKeep<R>.begin(), kKeep<R>.end(), true));
template <typename R>
inline constexpr auto kKeptIndex = KeptIndexes<kCount<R>>(kKeep<R>);

template <typename R, size_t... I>
constexpr auto SelectKept(std::index_sequence<I...>) {
  return std::tuple{std::get<kKeptIndex<R>[I]>(kAll<R>)...};
}
template <typename R>
inline constexpr auto kFields = SelectKept<R>(std::make_index_sequence<kCount<R>>{});

template <typename R>
constexpr auto NamesInOrder() {
  std::array<std::string_view, kCount<R>> names{};
  std::apply(
      [&](const auto&... f) {
        size_t i = 0;
        ((names[i++] = f.leaf.name), ...);
      },
      kFields<R>);
  return names;
}

// Collection positions in ascending byte order of the wire names.
template <typename R>
constexpr auto SortedPositions() {
  constexpr auto names = NamesInOrder<R>();
  std::array<size_t, kCount<R>> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = 1; i < order.size(); ++i) {
    for (size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  }
  return order;
}

template <typename R>
inline constexpr auto kHandlers = CollectPromoted<PromotedKind::kHandler, R, TypeList<R>>(std::tuple<>{});
template <typename R>
inline constexpr int kHandlerIndex = ChoosePromoted(kHandlers<R>);
template <typename R>
inline constexpr auto kOptionDecls = CollectPromoted<PromotedKind::kOptions, R, TypeList<R>>(std::tuple<>{});
template <typename R>
constexpr uint32_t RecordOptionsOf() {
  constexpr int i = ChoosePromoted(kOptionDecls<R>);
  if constexpr (i < 0) {
    return 0;
  } else {
    return std::get<i>(kOptionDecls<R>).leaf.options;
  }
}

// The object at the end of `steps` from `obj`; null where an embedded pointer
// on the way is empty.
template <size_t I = 0, typename Obj, typename... Steps>
constexpr auto* Reach(Obj* obj, const std::tuple<Steps...>& steps) {
  if constexpr (I == sizeof...(Steps)) {
    return obj;
  } else {
    using S = std::tuple_element_t<I, std::tuple<Steps...>>;
    using E = CopyConst<Obj, typename Embedded<typename S::Member>::type>;
    auto& m = obj->*(std::get<I>(steps).member);
    if constexpr (Embedded<typename S::Member>::kPointer) {
      using End = std::remove_pointer_t<decltype(Reach<I + 1>(static_cast<E*>(nullptr), steps))>;
      if (!m) return static_cast<End*>(nullptr);
      return Reach<I + 1>(static_cast<E*>(&*m), steps);
    } else {
      return Reach<I + 1>(static_cast<E*>(&m), steps);
    }
  }
}

// The same, giving empty embedded pointers new zero records on the way.
template <size_t I = 0, typename Obj, typename... Steps>
constexpr auto& ReachMaking(Obj& obj, const std::tuple<Steps...>& steps) {
  if constexpr (I == sizeof...(Steps)) {
    return obj;
  } else {
    using S = std::tuple_element_t<I, std::tuple<Steps...>>;
    auto& m = obj.*(std::get<I>(steps).member);
    if constexpr (Embedded<typename S::Member>::kPointer) {
      if (!m) traits::MakePointee(m);
      return ReachMaking<I + 1>(*m, steps);
    } else {
      return ReachMaking<I + 1>(m, steps);
    }
  }
}

}  // namespace record_internal

// A collected field's value in `r`, or null behind an empty embedded pointer.
template <typename R, typename F>
constexpr auto* FieldIn(R& r, const F& f) {
  auto* end = record_internal::Reach(&r, f.steps);
  using V = std::remove_reference_t<decltype(end->*(f.leaf.member))>;
  return end == nullptr ? static_cast<V*>(nullptr) : &(end->*(f.leaf.member));
}

// A collected field's value in `r`, making the embedded records on the way.
template <typename R, typename F>
constexpr auto& FieldMaking(R& r, const F& f) {
  return record_internal::ReachMaking(r, f.steps).*(f.leaf.member);
}

// What the codec derives from a record's declaration.
template <typename R>
struct RecordInfo {
  // Fields in collection order (the array form).
  static constexpr const auto& kFields = record_internal::kFields<R>;
  static constexpr size_t kCount = record_internal::kCount<R>;
  // Collection positions in ascending order of wire names (the map form).
  static constexpr auto kSorted = record_internal::SortedPositions<R>();
  static constexpr auto kNames = record_internal::NamesInOrder<R>();
  static constexpr uint32_t kOptions = record_internal::RecordOptionsOf<R>();
  static constexpr bool kAsArray = (kOptions & ::codec::kToArray) != 0;
  // Options every field carries, from the record's own.
  static constexpr uint32_t kFieldOptions = kOptions & (kOmitEmpty | kOmitEmptyCheckStruct);
  // Whether the record keeps unknown fields (an UnknownFieldSetHandler, its own
  // or promoted from an embedded record).
  static constexpr bool kKeepsUnknown = record_internal::kHandlerIndex<R> >= 0;

  // The record's unknown-field holder; null when it has none or it lies
  // behind an empty embedded pointer.
  template <typename Self>
  static auto* Handler(Self& r) {
    if constexpr (!kKeepsUnknown) {
      return static_cast<record_internal::CopyConst<Self, UnknownFieldSetHandler>*>(nullptr);
    } else {
      return FieldIn(r, std::get<record_internal::kHandlerIndex<R>>(record_internal::kHandlers<R>));
    }
  }
  static UnknownFieldSetHandler& HandlerMaking(R& r) {
    return FieldMaking(r, std::get<record_internal::kHandlerIndex<R>>(record_internal::kHandlers<R>));
  }
  static constexpr std::array<std::string_view, kCount> kSortedNames = [] {
    std::array<std::string_view, kCount> out{};
    for (size_t i = 0; i < kCount; ++i) out[i] = kNames[kSorted[i]];
    return out;
  }();
};

}  // namespace codec

// The declaration is a variable template, so that a source which only names the
// record does not build and check it: that is left to the sources that encode
// or decode it (a few hundred records cost a header's includers a gigabyte).
#define TARN_CODEC_RECORD(Type, ...)         \
  using CodecSelf = Type;                    \
  template <typename CodecSelfT = CodecSelf> \
  static constexpr ::codec::Record kCodec { __VA_ARGS__ }
#define TARN_CODEC_FIELD(member, name, ...) \
  ::codec::Field(&CodecSelfT::member, name, #member __VA_OPT__(, ) __VA_ARGS__)
#define TARN_CODEC_EMBED(member) ::codec::Embed(&CodecSelfT::member)
#define TARN_CODEC_OPTIONS(options) ::codec::Options(options)
