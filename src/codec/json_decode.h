// The JSON reading driver: separators and brackets checked as the decoder
// reports where it is, numbers read into a mantissa and a decimal exponent,
// strings unescaped (surrogate pairs joined), byte lists from base64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/nullable.h"
#include "codec/driver.h"

namespace codec {

class Decoder;
class Input;
class JsonHandle;

class JsonDecDriver final : public DecDriver {
 public:
  JsonDecDriver(Decoder& decoder, const JsonHandle& handle);

  bool CheckBreak() override;
  ValueType ContainerType() override;
  bool TryDecodeAsNil() override;
  int64_t ReadMapStart() override;
  int64_t ReadArrayStart() override;
  BytesView DecodeBytes() override;
  BytesView DecodeStringAsBytes() override;
  void DecodeString(std::string& out) override;
  bool DecodeBool() override;
  int64_t DecodeInt(int bits) override;
  uint64_t DecodeUint(int bits) override;
  double DecodeFloat(bool check32) override;
  void DecodeNaked(Naked& out) override;
  uint64_t DecodeExt(TargetRef target, uint64_t tag, const Ext* ext) override;
  void UncacheRead() override;
  void Skip() override;
  void Notice(ContainerState state) override;
  void reset() override;

 private:
  // A number as read: mantissa, decimal exponent and what the text held.
  struct Number {
    uint64_t mantissa = 0;
    int exponent = 0;
    bool overflow = false;
    bool negative = false;
    bool point = false;
    bool explicit_exponent = false;
    std::string text;
  };

  uint8_t Token();
  void Consume() { pending_ = false; }
  void Expect(char c);
  void Literal(std::string_view word);
  void ReadString();
  void ReadEscape();
  uint32_t ReadHex4();
  Number ReadNumber();
  void ReadNumberText(Number& n, uint8_t first);
  uint64_t IntegerOf(const Number& n);
  double FloatOf(const Number& n);
  template <typename... Args>
  [[noreturn]] void Failf(std::string_view format, const Args&... args) const;

  Decoder& decoder_;
  Input& in_;
  const JsonHandle& handle_;
  bool pending_ = false;  // token_ was read and not yet consumed
  uint8_t token_ = 0;
  std::vector<bool> first_;  // per open container: no element yet
  std::string text_;         // the last string read
  base::Bytes bytes_;        // the last byte list read
};

}  // namespace codec
