// The format-specific half of the codec. The encoder and decoder walk values
// and records and call a driver for each scalar, container start and extension
// value; the driver chooses the bytes on writing and accepts, converts or
// refuses what it reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codec/raw_ext.h"
#include "codec/type_ops.h"

namespace codec {

class Ext;

// The kinds of stream values, as drivers report them.
enum class ValueType : uint8_t {
  kUnset = 0,
  kNil = 1,
  kInt = 2,
  kUint = 3,
  kFloat = 4,
  kBool = 5,
  kString = 6,
  kSymbol = 7,
  kBytes = 8,
  kMap = 9,
  kArray = 10,
  kTimestamp = 11,
  kExt = 12,
};

// Where the coder is inside a container, for drivers that write or check
// separators (JSON). MessagePack takes no notice.
enum class ContainerState : uint8_t {
  kMapKey = 2,
  kMapValue = 3,
  kMapEnd = 4,
  kArrayElem = 6,
  kArrayEnd = 7,
};

// A byte or text string read from the input, valid until the next read.
struct BytesView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool null = false;

  std::span<const uint8_t> span() const { return {data, size}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

// One value read for an any-value target.
struct Naked {
  ValueType type = ValueType::kUnset;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  BytesView bytes;  // text, byte string, or extension payload
  uint64_t tag = 0;  // extension
  bool has_data = true;  // extension: false when the driver read an inner value instead
};

class EncDriver {
 public:
  virtual ~EncDriver() = default;
  virtual void EncodeNil() = 0;
  virtual void EncodeBool(bool v) = 0;
  virtual void EncodeInt(int64_t v) = 0;
  virtual void EncodeUint(uint64_t v) = 0;
  virtual void EncodeFloat32(float v) = 0;
  virtual void EncodeFloat64(double v) = 0;
  // A UTF-8 text.
  virtual void EncodeString(std::string_view v) = 0;
  // Raw bytes (raw = true) or bytes that are UTF-8 text.
  virtual void EncodeStringBytes(bool raw, std::span<const uint8_t> v) = 0;
  virtual void EncodeSymbol(std::string_view v) { EncodeString(v); }
  // The name of a kept unknown field: written back byte for byte, whatever it
  // holds, so that distinct names stay distinct.
  virtual void EncodeKeptName(std::string_view v) { EncodeSymbol(v); }
  virtual void EncodeArrayStart(size_t count) = 0;
  virtual void EncodeMapStart(size_t count) = 0;
  virtual void EncodeExt(ValueRef value, uint64_t tag, const Ext& ext) = 0;
  virtual void EncodeRawExt(const RawExt& value) = 0;
  // Pre-encoded bytes, written unchanged.
  virtual void EncodeAsis(std::span<const uint8_t> bytes) = 0;
  virtual void Notice(ContainerState) {}
};

class DecDriver {
 public:
  virtual ~DecDriver() = default;
  // Whether the break mark of an unknown-length container comes next.
  virtual bool CheckBreak() = 0;
  // The kind of the next value, without consuming it: nil, bytes, text, array,
  // map, or unset for anything else.
  virtual ValueType ContainerType() = 0;
  // Consumes a nil and answers true; otherwise consumes nothing.
  virtual bool TryDecodeAsNil() = 0;
  // The number of entries or elements; -1 for nil (MessagePack) or for an
  // unknown length ended by a break mark (JSON).
  virtual int64_t ReadMapStart() = 0;
  virtual int64_t ReadArrayStart() = 0;
  // A byte string (JSON: base64 text, or through the handle's RawBytesExt).
  virtual BytesView DecodeBytes() = 0;
  // The bytes of a text as they stand (record keys).
  virtual BytesView DecodeStringAsBytes() { return DecodeBytes(); }
  virtual void DecodeString(std::string& out) = 0;
  virtual bool DecodeBool() = 0;
  // Integers checked against `bits` (0: no check).
  virtual int64_t DecodeInt(int bits) = 0;
  virtual uint64_t DecodeUint(int bits) = 0;
  virtual double DecodeFloat(bool check32) = 0;
  virtual void DecodeNaked(Naked& out) = 0;
  // An extension value for `target` with the registered tag and converter;
  // without a converter the target is a RawExt. Gives the tag received.
  virtual uint64_t DecodeExt(TargetRef target, uint64_t tag, const Ext* ext) = 0;
  // Gives back a byte read ahead, so that the value's raw bytes can be taken.
  virtual void UncacheRead() = 0;
  // Reads and drops the next value.
  virtual void Skip() = 0;
  virtual void Notice(ContainerState) {}
  virtual void reset() = 0;
};

}  // namespace codec
