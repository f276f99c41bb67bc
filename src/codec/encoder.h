// Encoder: writes one value at a time, into a growing byte list or onto a byte
// stream, by the rules of its handle. Belongs to one task at a time.
//
//   base::Bytes out;
//   codec::Encoder enc(handle, &out);
//   if (base::Error err = enc.Encode(record)) ...
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "codec/driver.h"
#include "codec/handle.h"
#include "codec/msgpack_encode.h"
#include "codec/output.h"
#include "codec/stream.h"
#include "codec/type_ops.h"

namespace codec {

class Encoder {
 public:
  // Writes into *out from offset 0; after each successful Encode, *out holds
  // everything written since the reset.
  Encoder(const Handle& handle, base::Bytes* out);
  // Writes every byte to the stream at once; nothing is buffered.
  Encoder(const Handle& handle, Writer* out);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void ResetBytes(base::Bytes* out);
  void Reset(Writer* out);

  // Writes one value. On failure nothing more is written to a stream, and a
  // byte list keeps what earlier Encode calls wrote.
  template <typename T>
  base::Error Encode(const T& value);
  base::Error EncodeRef(ValueRef value);
  // The same, raising a Failure instead: for self-encoding types and converters.
  template <typename T>
  void MustEncode(const T& value);

  // Driver operations, for self-encoding types. MessagePack is written
  // straight to the output; other formats go through their driver.
  TARN_CODEC_INLINE void EncodeNil() { msgpack_ ? out_.WriteByte(wire::kNil) : drv_->EncodeNil(); }
  TARN_CODEC_INLINE void EncodeBool(bool v) { msgpack_ ? out_.WriteByte(v ? wire::kTrue : wire::kFalse) : drv_->EncodeBool(v); }
  TARN_CODEC_INLINE void EncodeInt(int64_t v) { msgpack_ ? wire::WriteInt(out_, v) : drv_->EncodeInt(v); }
  TARN_CODEC_INLINE void EncodeUint(uint64_t v) { msgpack_ ? wire::WriteUint(out_, v) : drv_->EncodeUint(v); }
  TARN_CODEC_INLINE void EncodeFloat32(float v) {
    msgpack_ ? wire::WriteBig(out_, wire::kFloat32, std::bit_cast<uint32_t>(v), 4) : drv_->EncodeFloat32(v);
  }
  TARN_CODEC_INLINE void EncodeFloat64(double v) {
    msgpack_ ? wire::WriteBig(out_, wire::kFloat64, std::bit_cast<uint64_t>(v), 8) : drv_->EncodeFloat64(v);
  }
  TARN_CODEC_INLINE void EncodeString(std::string_view v) { msgpack_ ? wire::WriteString(out_, v, write_ext_) : drv_->EncodeString(v); }
  TARN_CODEC_INLINE void EncodeSymbol(std::string_view v) { msgpack_ ? wire::WriteString(out_, v, write_ext_) : drv_->EncodeSymbol(v); }
  TARN_CODEC_INLINE void EncodeKeptName(std::string_view v) {
    msgpack_ ? wire::WriteString(out_, v, write_ext_) : drv_->EncodeKeptName(v);
  }
  // Raw bytes: a MessagePack byte string with WriteExt, a text string without.
  TARN_CODEC_INLINE void EncodeStringBytes(std::span<const uint8_t> v) {
    msgpack_ ? wire::WriteBytes(out_, v, write_ext_) : drv_->EncodeStringBytes(true, v);
  }
  TARN_CODEC_INLINE void EncodeArrayStart(size_t count) {
    msgpack_ ? wire::WriteContainerLen(out_, wire::kArray, count, write_ext_) : drv_->EncodeArrayStart(count);
  }
  TARN_CODEC_INLINE void EncodeMapStart(size_t count) {
    msgpack_ ? wire::WriteContainerLen(out_, wire::kMap, count, write_ext_) : drv_->EncodeMapStart(count);
  }
  void EncodeRawExt(const RawExt& v) { msgpack_ ? wire::WriteRawExt(out_, v) : drv_->EncodeRawExt(v); }
  // Pre-encoded bytes, unchanged.
  TARN_CODEC_INLINE void asis(std::span<const uint8_t> bytes) { msgpack_ ? out_.Write(bytes) : drv_->EncodeAsis(bytes); }
  // Where the encoder is inside a container; only drivers with separators care.
  TARN_CODEC_INLINE void Notice(ContainerState state) {
    if (!msgpack_) drv_->Notice(state);
  }

  // A value of a registered extension type, through its converter.
  void EncodeExt(ValueRef value, const extTypeTagFn& entry);

  const BasicHandle& options() const { return h_; }
  const Handle& handle() const { return handle_; }
  // For drivers.
  Output& output() { return out_; }
  bool isBinary() const { return binary_; }
  const extTypeTagFn* FindExt(const TypeOps* type) const { return has_exts_ ? h_.getExt(type) : nullptr; }
  template <typename T>
  const extTypeTagFn* FindExt() const {
    return has_exts_ ? h_.getExt(OpsOf<T>()) : nullptr;
  }
  // Whether the MessagePack driver writes (it takes pre-encoded field names).
  bool is_msgpack() const { return msgpack_; }

  // The circular-reference set (CheckCircularRef): the records being written
  // through pointers on the current path.
  void EnterRecord(const void* address);
  void LeaveRecord(const void* address);

 private:
  void Bind();

  const Handle& handle_;
  const BasicHandle& h_;
  bool binary_;
  bool has_exts_;
  Output out_;
  std::unique_ptr<EncDriver> drv_;
  bool msgpack_ = false;  // the driver is MessagePack's: write directly
  bool write_ext_ = false;
  std::vector<const void*> path_;
};

}  // namespace codec
