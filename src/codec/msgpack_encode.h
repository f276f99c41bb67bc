// The MessagePack writing driver: the shortest form of every number, and the
// newer forms (str8, bin, ext) only with the handle's WriteExt.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "codec/driver.h"
#include "codec/msgpack.h"
#include "codec/output.h"

namespace codec {

class MsgpackEncDriver final : public EncDriver {
 public:
  MsgpackEncDriver(Output& out, bool write_ext) : out_(out), write_ext_(write_ext) {}

  void EncodeNil() override { out_.WriteByte(wire::kNil); }
  void EncodeBool(bool v) override { out_.WriteByte(v ? wire::kTrue : wire::kFalse); }

  void EncodeUint(uint64_t v) override {
    if (v <= 0x7f) {
      out_.WriteByte(static_cast<uint8_t>(v));
    } else if (v <= 0xff) {
      out_.Write2(wire::kUint8, static_cast<uint8_t>(v));
    } else if (v <= 0xffff) {
      WriteBig(wire::kUint16, v, 2);
    } else if (v <= 0xffffffff) {
      WriteBig(wire::kUint32, v, 4);
    } else {
      WriteBig(wire::kUint64, v, 8);
    }
  }

  void EncodeInt(int64_t v) override {
    if (v >= 0) return EncodeUint(static_cast<uint64_t>(v));
    uint64_t bits = static_cast<uint64_t>(v);
    if (v >= -32) {
      out_.WriteByte(static_cast<uint8_t>(bits));
    } else if (v >= -128) {
      out_.Write2(wire::kInt8, static_cast<uint8_t>(bits));
    } else if (v >= -32768) {
      WriteBig(wire::kInt16, bits, 2);
    } else if (v >= -2147483648LL) {
      WriteBig(wire::kInt32, bits, 4);
    } else {
      WriteBig(wire::kInt64, bits, 8);
    }
  }

  void EncodeFloat32(float v) override { WriteBig(wire::kFloat32, std::bit_cast<uint32_t>(v), 4); }
  void EncodeFloat64(double v) override { WriteBig(wire::kFloat64, std::bit_cast<uint64_t>(v), 8); }

  void EncodeString(std::string_view v) override {
    WriteContainerLen(wire::kStr, v.size());
    out_.Write(v);
  }
  void EncodeStringBytes(bool raw, std::span<const uint8_t> v) override {
    WriteContainerLen(raw && write_ext_ ? wire::kBin : wire::kStr, v.size());
    out_.Write(v);
  }
  void EncodeArrayStart(size_t count) override { WriteContainerLen(wire::kArray, count); }
  void EncodeMapStart(size_t count) override { WriteContainerLen(wire::kMap, count); }

  void EncodeExt(ValueRef value, uint64_t tag, const Ext& ext) override;
  void EncodeRawExt(const RawExt& value) override;
  void EncodeAsis(std::span<const uint8_t> bytes) override { out_.Write(bytes); }

  void WriteContainerLen(const wire::ContainerDesc& desc, size_t n) {
    if (desc.has_fix && n < desc.cutoff) {
      out_.WriteByte(static_cast<uint8_t>(desc.base | n));
    } else if (desc.has_8 && n < 256 && (desc.always_8 || write_ext_)) {
      out_.Write2(desc.b8, static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      WriteBig(desc.b16, n, 2);
    } else {
      WriteLength32(desc.b32, n);
    }
  }

 private:
  // `marker` followed by the low `size` bytes of v, most significant first.
  void WriteBig(uint8_t marker, uint64_t v, int size) {
    uint8_t buf[9];
    buf[0] = marker;
    for (int i = 0; i < size; ++i) buf[1 + i] = static_cast<uint8_t>(v >> (8 * (size - 1 - i)));
    out_.Write(buf, static_cast<size_t>(size) + 1);
  }
  void WriteLength32(uint8_t marker, size_t n);
  void ExtPreamble(uint8_t tag, size_t n);

  Output& out_;
  bool write_ext_;
};

}  // namespace codec
