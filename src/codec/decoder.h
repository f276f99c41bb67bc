// Decoder: reads one value at a time from a byte list or a byte stream into a
// typed target, by the rules of its handle. Belongs to one task at a time.
//
//   codec::Decoder dec(handle, bytes);
//   Record r;
//   if (base::Error err = dec.Decode(&r)) ...
//
// The decoder never crashes or allocates without bound on any input: lengths
// are checked against what arrives, and nesting deeper than kMaxDepth fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "codec/driver.h"
#include "codec/handle.h"
#include "codec/input.h"
#include "codec/msgpack_decode.h"
#include "codec/stream.h"
#include "codec/type_ops.h"

namespace codec {

// How deeply containers may nest in what the decoder reads.
inline constexpr int kMaxDepth = 512;

class Decoder {
 public:
  // The bytes must stay valid while the decoder reads them.
  Decoder(const Handle& handle, std::span<const uint8_t> data);
  // Reads exactly the bytes of each value, never beyond.
  Decoder(const Handle& handle, Reader* stream);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void ResetBytes(std::span<const uint8_t> data);
  void Reset(Reader* stream);

  // Reads the next value into *target. After a failure the target may be
  // partly filled and the input position is where the failure happened.
  template <typename T>
  base::Error Decode(T* target);
  base::Error Decode(std::nullptr_t);
  base::Error DecodeRef(TargetRef target);
  // The same, raising a Failure instead: for self-decoding types and converters.
  template <typename T>
  void MustDecode(T* target);

  // The complete encoding of the next value, valid until the next read.
  std::span<const uint8_t> nextValueBytes();
  // Reads and drops the next value.
  void swallow();

  // Driver operations, for self-decoding types. Failures raise.
  bool TryDecodeAsNil() { return mp_ ? mp_->TryDecodeAsNil() : drv_->TryDecodeAsNil(); }
  ValueType ContainerType() { return mp_ ? mp_->ContainerType() : drv_->ContainerType(); }
  int64_t ReadMapStart() { return mp_ ? mp_->ReadMapStart() : drv_->ReadMapStart(); }
  int64_t ReadArrayStart() { return mp_ ? mp_->ReadArrayStart() : drv_->ReadArrayStart(); }
  bool CheckBreak() { return mp_ ? false : drv_->CheckBreak(); }
  BytesView DecodeBytes() { return mp_ ? mp_->DecodeBytes() : drv_->DecodeBytes(); }
  BytesView DecodeStringAsBytes() { return mp_ ? mp_->DecodeBytes() : drv_->DecodeStringAsBytes(); }
  void DecodeString(std::string& out) { mp_ ? mp_->DecodeString(out) : drv_->DecodeString(out); }
  bool DecodeBool() { return mp_ ? mp_->DecodeBool() : drv_->DecodeBool(); }
  int64_t DecodeInt(int bits) { return mp_ ? mp_->DecodeInt(bits) : drv_->DecodeInt(bits); }
  uint64_t DecodeUint(int bits) { return mp_ ? mp_->DecodeUint(bits) : drv_->DecodeUint(bits); }
  double DecodeFloat(bool check32) { return mp_ ? mp_->DecodeFloat(check32) : drv_->DecodeFloat(check32); }
  void DecodeNaked(Naked& out) { mp_ ? mp_->DecodeNaked(out) : drv_->DecodeNaked(out); }
  void Notice(ContainerState state) {
    if (mp_ == nullptr) drv_->Notice(state);
  }
  // A value of a registered extension type, through its converter.
  void DecodeExt(TargetRef target, const extTypeTagFn& entry);
  // An extension value as it arrived.
  void DecodeRawExt(RawExt& target);

  const BasicHandle& options() const { return h_; }
  const Handle& handle() const { return handle_; }
  bool isBinary() const { return binary_; }
  const extTypeTagFn* FindExt(const TypeOps* type) const { return has_exts_ ? h_.getExt(type) : nullptr; }
  template <typename T>
  const extTypeTagFn* FindExt() const {
    return has_exts_ ? h_.getExt(OpsOf<T>()) : nullptr;
  }
  // For drivers.
  Input& input() { return in_; }

  // A failure with the read position ("[pos %d]: ").
  template <typename... Args>
  [[noreturn]] void Failf(std::string_view format, const Args&... args) const {
    in_.Failf(format, args...);
  }

  // Counts one level of nesting for as long as it lives. The count is the
  // thread's, not the decoder's, so that it also bounds the decoders that
  // extension converters start on payloads inside payloads.
  class Nesting {
   public:
    explicit Nesting(const Decoder& d) {
      if (++Depth() > kMaxDepth) {
        --Depth();
        d.Failf("nesting deeper than %d levels", kMaxDepth);
      }
    }
    ~Nesting() { --Depth(); }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    static int& Depth() {
      thread_local int depth = 0;
      return depth;
    }
  };

 private:
  void Bind();

  const Handle& handle_;
  const BasicHandle& h_;
  bool binary_;
  bool has_exts_;
  Input in_;
  std::unique_ptr<DecDriver> drv_;
  MsgpackDecDriver* mp_ = nullptr;
};

}  // namespace codec
