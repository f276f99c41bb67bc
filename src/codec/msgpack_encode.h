// The MessagePack writing driver: the shortest form of every number, and the
// newer forms (str8, bin, ext) only with the handle's WriteExt. The forms are
// free functions over the output, which the encoder calls directly.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "codec/driver.h"
#include "codec/msgpack.h"
#include "codec/output.h"

namespace codec {
namespace wire {

// `marker` followed by the low `size` (2, 4 or 8) bytes of v, most significant first.
TARN_CODEC_INLINE void WriteBig(Output& out, uint8_t marker, uint64_t v, int size) {
  out.WriteBigEndian(marker, v, size);
}

void WriteLength32(Output& out, uint8_t marker, size_t n);

TARN_CODEC_INLINE void WriteUint(Output& out, uint64_t v) {
  if (v <= 0x7f) {
    out.WriteByte(static_cast<uint8_t>(v));
  } else if (v <= 0xff) {
    out.Write2(kUint8, static_cast<uint8_t>(v));
  } else if (v <= 0xffff) {
    WriteBig(out, kUint16, v, 2);
  } else if (v <= 0xffffffff) {
    WriteBig(out, kUint32, v, 4);
  } else {
    WriteBig(out, kUint64, v, 8);
  }
}

TARN_CODEC_INLINE void WriteInt(Output& out, int64_t v) {
  if (v >= 0) return WriteUint(out, static_cast<uint64_t>(v));
  uint64_t bits = static_cast<uint64_t>(v);
  if (v >= -32) {
    out.WriteByte(static_cast<uint8_t>(bits));
  } else if (v >= -128) {
    out.Write2(kInt8, static_cast<uint8_t>(bits));
  } else if (v >= -32768) {
    WriteBig(out, kInt16, bits, 2);
  } else if (v >= -2147483648LL) {
    WriteBig(out, kInt32, bits, 4);
  } else {
    WriteBig(out, kInt64, bits, 8);
  }
}

TARN_CODEC_INLINE void WriteContainerLen(Output& out, const ContainerDesc& desc, size_t n, bool write_ext) {
  if (desc.has_fix && n < desc.cutoff) {
    out.WriteByte(static_cast<uint8_t>(desc.base | n));
  } else if (desc.has_8 && n < 256 && (desc.always_8 || write_ext)) {
    out.Write2(desc.b8, static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    WriteBig(out, desc.b16, n, 2);
  } else {
    WriteLength32(out, desc.b32, n);
  }
}

TARN_CODEC_INLINE void WriteString(Output& out, std::string_view v, bool write_ext) {
  WriteContainerLen(out, kStr, v.size(), write_ext);
  out.Write(v);
}

// Raw bytes: bin with WriteExt, str without.
TARN_CODEC_INLINE void WriteBytes(Output& out, std::span<const uint8_t> v, bool write_ext) {
  WriteContainerLen(out, write_ext ? kBin : kStr, v.size(), write_ext);
  out.Write(v);
}

void WriteExtPreamble(Output& out, uint8_t tag, size_t n);
void WriteExtValue(Output& out, ValueRef value, uint64_t tag, const Ext& ext, bool write_ext);
void WriteRawExt(Output& out, const RawExt& value);

}  // namespace wire

class MsgpackEncDriver final : public EncDriver {
 public:
  MsgpackEncDriver(Output& out, bool write_ext) : out_(out), write_ext_(write_ext) {}

  bool write_ext() const { return write_ext_; }

  void EncodeNil() override { out_.WriteByte(wire::kNil); }
  void EncodeBool(bool v) override { out_.WriteByte(v ? wire::kTrue : wire::kFalse); }
  void EncodeInt(int64_t v) override { wire::WriteInt(out_, v); }
  void EncodeUint(uint64_t v) override { wire::WriteUint(out_, v); }
  void EncodeFloat32(float v) override { wire::WriteBig(out_, wire::kFloat32, std::bit_cast<uint32_t>(v), 4); }
  void EncodeFloat64(double v) override { wire::WriteBig(out_, wire::kFloat64, std::bit_cast<uint64_t>(v), 8); }
  void EncodeString(std::string_view v) override { wire::WriteString(out_, v, write_ext_); }
  void EncodeStringBytes(bool raw, std::span<const uint8_t> v) override {
    wire::WriteBytes(out_, v, raw && write_ext_);
  }
  void EncodeArrayStart(size_t count) override { wire::WriteContainerLen(out_, wire::kArray, count, write_ext_); }
  void EncodeMapStart(size_t count) override { wire::WriteContainerLen(out_, wire::kMap, count, write_ext_); }
  void EncodeExt(ValueRef value, uint64_t tag, const Ext& ext) override {
    wire::WriteExtValue(out_, value, tag, ext, write_ext_);
  }
  void EncodeRawExt(const RawExt& value) override { wire::WriteRawExt(out_, value); }
  void EncodeAsis(std::span<const uint8_t> bytes) override { out_.Write(bytes); }

 private:
  Output& out_;
  bool write_ext_;
};

}  // namespace codec
