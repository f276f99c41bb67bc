// A record encoded or decoded in many sources has its codec compiled once.
//
// Every source that encodes or decodes a type otherwise compiles the type's
// whole codec again (its run-time description, with encode, decode, copy and
// order, and every field's step), and a record reached from many engine
// sources and tests costs each of them seconds. After the record's
// declaration, at global scope:
//
//   TARN_CODEC_EXTERN(libtarn::BlockPointer);
//
// and in one source of its package, which includes codec/codec.h:
//
//   TARN_CODEC_INSTANTIATE(libtarn::BlockPointer);
//
// Other sources then call that source's code. The rules are the codec's own:
// nothing changes on the wire.
#pragma once

namespace codec {

class Encoder;
class Decoder;
struct TypeOps;

template <typename T>
const TypeOps* OpsOf();

namespace internal {

template <typename T>
void EncodeValue(Encoder& e, const T& v);
template <typename T>
void DecodeSlot(Decoder& d, T& v);
template <typename T>
void DecodeNonNil(Decoder& d, T& v);

}  // namespace internal
}  // namespace codec

#define TARN_CODEC_EXTERN(T)                                                    \
  extern template const ::codec::TypeOps* ::codec::OpsOf<T>();                  \
  extern template void ::codec::internal::EncodeValue<T>(::codec::Encoder&, const T&); \
  extern template void ::codec::internal::DecodeSlot<T>(::codec::Decoder&, T&); \
  extern template void ::codec::internal::DecodeNonNil<T>(::codec::Decoder&, T&)

#define TARN_CODEC_INSTANTIATE(T)                                        \
  template const ::codec::TypeOps* ::codec::OpsOf<T>();                  \
  template void ::codec::internal::EncodeValue<T>(::codec::Encoder&, const T&); \
  template void ::codec::internal::DecodeSlot<T>(::codec::Decoder&, T&); \
  template void ::codec::internal::DecodeNonNil<T>(::codec::Decoder&, T&)
