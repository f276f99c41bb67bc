// The MessagePack reading driver: accepts every form of a kind whatever the
// options it was written with, checks integer ranges against the target, and
// refuses other markers with the position of the read.
#pragma once

#include <cstdint>
#include <string>

#include "codec/driver.h"
#include "codec/input.h"
#include "codec/msgpack.h"

namespace codec {

class MsgpackDecDriver final : public DecDriver {
 public:
  MsgpackDecDriver(Input& in, bool raw_to_string, bool signed_integer)
      : in_(in), raw_to_string_(raw_to_string), signed_integer_(signed_integer) {}

  bool CheckBreak() override { return false; }

  ValueType ContainerType() override {
    uint8_t bd = Marker();
    if (bd == wire::kNil) return ValueType::kNil;
    if (wire::IsBin(bd)) return ValueType::kBytes;
    if (wire::IsStr(bd)) return raw_to_string_ ? ValueType::kString : ValueType::kBytes;
    if (wire::IsArray(bd)) return ValueType::kArray;
    if (wire::IsMap(bd)) return ValueType::kMap;
    return ValueType::kUnset;
  }

  bool TryDecodeAsNil() override {
    if (Marker() != wire::kNil) return false;
    Consume();
    return true;
  }

  int64_t ReadMapStart() override { return ReadContainerLen(wire::kMap); }
  int64_t ReadArrayStart() override { return ReadContainerLen(wire::kArray); }

  BytesView DecodeBytes() override {
    int64_t n = ReadContainerLen(wire::IsBin(Marker()) ? wire::kBin : wire::kStr);
    if (n < 0) return {nullptr, 0, true};
    std::span<const uint8_t> s = in_.ReadN(static_cast<size_t>(n));
    return {s.data(), s.size(), false};
  }

  void DecodeString(std::string& out) override {
    BytesView v = DecodeBytes();
    out.assign(v.text());
  }

  bool DecodeBool() override;

  int64_t DecodeInt(int bits) override {
    uint8_t bd = Marker();
    int64_t v;
    if (bd <= 0x7f) {
      v = bd;
    } else if (bd >= 0xe0) {
      v = static_cast<int8_t>(bd);
    } else {
      v = ReadIntPayload(bd);
    }
    Consume();
    if (bits > 0 && bits < 64) CheckIntWidth(v, bits);
    return v;
  }

  uint64_t DecodeUint(int bits) override {
    uint8_t bd = Marker();
    uint64_t v = bd <= 0x7f ? bd : ReadUintPayload(bd);
    Consume();
    if (bits > 0 && bits < 64 && (v >> bits) != 0) FailUintWidth(v);
    return v;
  }

  double DecodeFloat(bool check32) override;
  void DecodeNaked(Naked& out) override;
  uint64_t DecodeExt(TargetRef target, uint64_t tag, const Ext* ext) override;
  void UncacheRead() override;
  void Skip() override;
  void reset() override { bd_read_ = false; }

 private:
  uint8_t Marker() {
    if (!bd_read_) {
      bd_ = in_.ReadByte();
      bd_read_ = true;
    }
    return bd_;
  }
  void Consume() { bd_read_ = false; }

  uint64_t ReadBig(size_t n) {
    std::span<const uint8_t> s = in_.ReadN(n);
    uint64_t v = 0;
    for (uint8_t b : s) v = v << 8 | b;
    return v;
  }

  int64_t ReadContainerLen(const wire::ContainerDesc& desc) {
    uint8_t bd = Marker();
    Consume();
    if (desc.has_fix && bd >= desc.base && bd - desc.base < desc.cutoff) return bd - desc.base;
    if (bd == wire::kNil) return -1;
    if (desc.has_8 && bd == desc.b8) return static_cast<int64_t>(ReadBig(1));
    if (bd == desc.b16) return static_cast<int64_t>(ReadBig(2));
    if (bd == desc.b32) return static_cast<int64_t>(ReadBig(4));
    FailContainerLen(bd);
  }

  int64_t ReadIntPayload(uint8_t bd);
  uint64_t ReadUintPayload(uint8_t bd);
  void CheckIntWidth(int64_t v, int bits);
  [[noreturn]] void FailUintWidth(uint64_t v);
  [[noreturn]] void FailContainerLen(uint8_t bd);
  size_t ExtLength(uint8_t bd);

  Input& in_;
  uint8_t bd_ = 0;
  bool bd_read_ = false;
  bool raw_to_string_;
  bool signed_integer_;
};

}  // namespace codec
