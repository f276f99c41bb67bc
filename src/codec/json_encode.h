// The JSON writing driver: texts with the escapes that keep JSON safe inside
// HTML, byte lists as base64 (or through the handle's RawBytesExt), numbers in
// the shortest text that reads back the same, optional indentation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "codec/driver.h"

namespace codec {

class Encoder;
class JsonHandle;
class Output;

class JsonEncDriver final : public EncDriver {
 public:
  JsonEncDriver(Encoder& encoder, const JsonHandle& handle);

  void EncodeNil() override;
  void EncodeBool(bool v) override;
  void EncodeInt(int64_t v) override;
  void EncodeUint(uint64_t v) override;
  void EncodeFloat32(float v) override;
  void EncodeFloat64(double v) override;
  void EncodeString(std::string_view v) override;
  void EncodeKeptName(std::string_view v) override;
  void EncodeStringBytes(bool raw, std::span<const uint8_t> v) override;
  void EncodeArrayStart(size_t count) override;
  void EncodeMapStart(size_t count) override;
  void EncodeExt(ValueRef value, uint64_t tag, const Ext& ext) override;
  void EncodeRawExt(const RawExt& value) override;
  void EncodeAsis(std::span<const uint8_t> bytes) override;
  void Notice(ContainerState state) override;

 private:
  struct Level {
    bool first = true;
  };
  void Write(std::string_view text);
  void WriteInteger(std::string_view digits, bool beyond_float_precision);
  void NewLine(size_t depth);

  Encoder& encoder_;
  Output& out_;
  const JsonHandle& handle_;
  std::vector<Level> levels_;
};

}  // namespace codec
