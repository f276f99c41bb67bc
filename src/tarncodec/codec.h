// Codec: the one encoder through which the file system turns its records into
// bytes and back. Exactly one exists in a running program, built with the
// component registry and shared by every task; its types are registered while
// it is installed, before any record is encoded.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace tarncodec {

// A MessagePack extension type code; only 0 to 255 fit on the wire.
using ExtCode = uint64_t;

namespace internal {
// Puts one type into a handle's extension table; bound to the type at compile time.
using TypeAdder = base::Error (*)(codec::MsgpackHandle& h, uint64_t code, std::shared_ptr<const codec::Ext> ext);
template <typename T>
base::Error AddExt(codec::MsgpackHandle& h, uint64_t code, std::shared_ptr<const codec::Ext> ext) {
  return h.SetExt<T>(code, std::move(ext));
}
template <typename L>
class ExtSlice;

template <typename L>
struct ElementOfT {
  using type = codec::Any;
};
template <typename L>
  requires requires { typename L::value_type; }
struct ElementOfT<L> {
  using type = typename L::value_type;
};
}  // namespace internal

// The element type of a registered list type.
template <typename L>
using ElementOf = typename internal::ElementOfT<L>::type;

// Turns one decoded element of a registered list into the value the list holds.
template <typename E>
using Typer = std::function<base::Result<E>(const codec::Any& element)>;

class Codec {
 public:
  virtual ~Codec() = default;

  // Decodes the first value of buf into obj. Errors read "failed to decode: ...".
  base::Error Decode(std::span<const uint8_t> buf, codec::TargetRef obj) const { return DecodeRef(buf, obj); }
  // Errors read "failed to encode: ...", and no bytes come back. Room for
  // `expected` bytes is taken at once: a large value that grew into its
  // buffer would be moved and its new room cleared many times.
  base::Result<base::Bytes> Encode(codec::ValueRef obj, size_t expected = 0) const {
    return EncodeRef(obj, expected);
  }
  // The same encoding handed to `out` write by write, for a caller that
  // places it itself; on a failure `out` may have part of it.
  base::Error EncodeTo(codec::ValueRef obj, codec::Writer& out) const { return EncodeRefTo(obj, out); }

  template <typename T>
  base::Error Decode(std::span<const uint8_t> buf, T* obj) const {
    return DecodeRef(buf, TargetOf(*obj));
  }
  template <typename T>
  base::Result<base::Bytes> Encode(const T& obj, size_t expected = 0) const {
    return EncodeRef(ValueOf(obj), expected);
  }
  template <typename T>
  base::Error EncodeTo(const T& obj, codec::Writer& out) const {
    return EncodeRefTo(ValueOf(obj), out);
  }

  // T travels as an extension value with the code; its payload is a plain
  // record (no extensions, byte strings in the str family). A type that cannot
  // be registered is ignored.
  template <typename T>
  void RegisterType(ExtCode code) {
    RegisterTypeAdder(code, &internal::AddExt<T>);
  }

  // The list type L travels as an extension value with the code whose payload
  // is an array of its elements, each of a registered type written as its own
  // extension value. The typer, which may be absent, makes each element back
  // from what is decoded.
  template <typename L>
  void RegisterIfaceSliceType(ExtCode code, Typer<ElementOf<L>> typer = nullptr);

 protected:
  virtual base::Error DecodeRef(std::span<const uint8_t> buf, codec::TargetRef obj) const = 0;
  virtual base::Result<base::Bytes> EncodeRef(codec::ValueRef obj, size_t expected) const = 0;
  virtual base::Error EncodeRefTo(codec::ValueRef obj, codec::Writer& out) const = 0;
  virtual void RegisterTypeAdder(ExtCode code, internal::TypeAdder adder) = 0;
  virtual void RegisterSliceAdder(ExtCode code, internal::TypeAdder adder,
                                  std::shared_ptr<const codec::Ext> ext) = 0;

 private:
  // A record reached through a base class names its concrete self with
  // CodecValue() and CodecTarget(); any other is encoded as its own type.
  template <typename T>
  static codec::ValueRef ValueOf(const T& obj) {
    if constexpr (requires { { obj.CodecValue() } -> std::same_as<codec::ValueRef>; }) {
      return obj.CodecValue();
    } else {
      return codec::ValueRef::Of(obj);
    }
  }
  template <typename T>
  static codec::TargetRef TargetOf(T& obj) {
    if constexpr (requires { { obj.CodecTarget() } -> std::same_as<codec::TargetRef>; }) {
      return obj.CodecTarget();
    } else {
      return codec::TargetRef::Of(obj);
    }
  }
};

// The codec with its twin: both keep unknown fields and write map keys in
// order; only the main one writes the newer forms (bin, str8, extensions).
std::shared_ptr<Codec> NewCodecMsgpack();

}  // namespace tarncodec

#include "tarncodec/ext_slice.h"  // IWYU pragma: export

template <typename L>
void tarncodec::Codec::RegisterIfaceSliceType(ExtCode code, Typer<ElementOf<L>> typer) {
  RegisterSliceAdder(code, &internal::AddExt<L>, std::make_shared<internal::ExtSlice<L>>(*this, std::move(typer)));
}
