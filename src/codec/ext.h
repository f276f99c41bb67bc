// Extension converters: a type registered on a handle travels as a tagged
// extension value whose payload its converter makes and reads. The MessagePack
// driver uses WriteExt and ReadExt, the JSON driver ConvertExt and UpdateExt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/any.h"
#include "codec/type_ops.h"

namespace codec {

class BytesExt {
 public:
  virtual ~BytesExt() = default;
  // Fills the target from the payload, which is valid only during the call.
  virtual base::Error ReadExt(TargetRef target, std::span<const uint8_t> data) const = 0;
  // The payload of a value; a null result is written as nil.
  virtual base::Result<base::Bytes> WriteExt(ValueRef value) const = 0;
};

class InterfaceExt {
 public:
  virtual ~InterfaceExt() = default;
  // Another value to write in this one's place.
  virtual base::Result<Any> ConvertExt(ValueRef value) const = 0;
  // Fills the target from a decoded value.
  virtual base::Error UpdateExt(TargetRef target, const Any& value) const = 0;
};

class Ext : public BytesExt, public InterfaceExt {};

// An Ext over a pair of functions on T: the payload is what `encode` gives and
// `decode` takes; the converted value is that payload as a byte list.
template <typename T>
class addExtWrapper final : public Ext {
 public:
  using EncodeFn = std::function<base::Result<base::Bytes>(const T&)>;
  using DecodeFn = std::function<base::Error(T&, std::span<const uint8_t>)>;

  addExtWrapper(EncodeFn encode, DecodeFn decode) : encode_(std::move(encode)), decode_(std::move(decode)) {}

  base::Error ReadExt(TargetRef target, std::span<const uint8_t> data) const override {
    return decode_(*static_cast<T*>(target.target), data);
  }
  base::Result<base::Bytes> WriteExt(ValueRef value) const override {
    return encode_(*static_cast<const T*>(value.value));
  }
  base::Result<Any> ConvertExt(ValueRef value) const override {
    base::Result<base::Bytes> bytes = WriteExt(value);
    if (!bytes.ok()) return bytes.error();
    return Any(std::move(bytes).value());
  }
  base::Error UpdateExt(TargetRef target, const Any& value) const override {
    const base::Bytes* bytes = value.Get<base::Bytes>();
    if (bytes == nullptr) return base::Errorf("UpdateExt: expected a byte list, got %v", value);
    return ReadExt(target, *bytes);
  }

 private:
  EncodeFn encode_;
  DecodeFn decode_;
};

// An Ext made of a byte converter and a value converter, either of which may be
// absent; each operation goes to the half that has it.
class setExtWrapper final : public Ext {
 public:
  setExtWrapper(std::shared_ptr<const BytesExt> bytes, std::shared_ptr<const InterfaceExt> iface)
      : bytes_(std::move(bytes)), iface_(std::move(iface)) {}

  base::Error ReadExt(TargetRef target, std::span<const uint8_t> data) const override;
  base::Result<base::Bytes> WriteExt(ValueRef value) const override;
  base::Result<Any> ConvertExt(ValueRef value) const override;
  base::Error UpdateExt(TargetRef target, const Any& value) const override;

 private:
  std::shared_ptr<const BytesExt> bytes_;
  std::shared_ptr<const InterfaceExt> iface_;
};

}  // namespace codec
