// Encoder: writes one value at a time, into a growing byte list or onto a byte
// stream, by the rules of its handle. Belongs to one task at a time.
//
//   base::Bytes out;
//   codec::Encoder enc(handle, &out);
//   if (base::Error err = enc.Encode(record)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "codec/driver.h"
#include "codec/failure.h"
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

  // Driver operations, for self-encoding types.
  void EncodeNil() { mp_ ? mp_->EncodeNil() : drv_->EncodeNil(); }
  void EncodeBool(bool v) { mp_ ? mp_->EncodeBool(v) : drv_->EncodeBool(v); }
  void EncodeInt(int64_t v) { mp_ ? mp_->EncodeInt(v) : drv_->EncodeInt(v); }
  void EncodeUint(uint64_t v) { mp_ ? mp_->EncodeUint(v) : drv_->EncodeUint(v); }
  void EncodeFloat32(float v) { mp_ ? mp_->EncodeFloat32(v) : drv_->EncodeFloat32(v); }
  void EncodeFloat64(double v) { mp_ ? mp_->EncodeFloat64(v) : drv_->EncodeFloat64(v); }
  void EncodeString(std::string_view v) { mp_ ? mp_->EncodeString(v) : drv_->EncodeString(v); }
  void EncodeSymbol(std::string_view v) { mp_ ? mp_->EncodeString(v) : drv_->EncodeSymbol(v); }
  // Raw bytes: a MessagePack byte string with WriteExt, a text string without.
  void EncodeStringBytes(std::span<const uint8_t> v) {
    mp_ ? mp_->EncodeStringBytes(true, v) : drv_->EncodeStringBytes(true, v);
  }
  void EncodeArrayStart(size_t count) { mp_ ? mp_->EncodeArrayStart(count) : drv_->EncodeArrayStart(count); }
  void EncodeMapStart(size_t count) { mp_ ? mp_->EncodeMapStart(count) : drv_->EncodeMapStart(count); }
  void EncodeRawExt(const RawExt& v) { mp_ ? mp_->EncodeRawExt(v) : drv_->EncodeRawExt(v); }
  // Pre-encoded bytes, unchanged.
  void asis(std::span<const uint8_t> bytes) { mp_ ? out_.Write(bytes) : drv_->EncodeAsis(bytes); }
  // Where the encoder is inside a container; only drivers with separators care.
  void Notice(ContainerState state) {
    if (mp_ == nullptr) drv_->Notice(state);
  }

  // A value of a registered extension type, through its converter.
  void EncodeExt(ValueRef value, const extTypeTagFn& entry);

  const BasicHandle& options() const { return h_; }
  const Handle& handle() const { return handle_; }
  // For drivers.
  Output& output() { return out_; }
  bool isBinary() const { return binary_; }
  const extTypeTagFn* FindExt(const TypeOps* type) const { return has_exts_ ? h_.getExt(type) : nullptr; }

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
  MsgpackEncDriver* mp_ = nullptr;
  std::vector<const void*> path_;
};

}  // namespace codec
