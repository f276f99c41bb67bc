// The containers every key of the file system is made of: 32 bytes that may
// be shown, 32 bytes of secret, or a key ID. Each key type derives from one
// of them, so that one kind of key never passes for another.
//
//   binary form    public, private: the 32 bytes (exactly 32 on reading)
//                  key ID: its bytes; none for the empty key ID
//   text form      public: 64 lower-case hex digits; private: refused
//   JSON           key ID only: its text in quotes
//   display        public: hex; private: "{private 32 bytes}"; key ID: its text
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "base/secret_bytes.h"
#include "protocol/oxbeam1/kid.h"

namespace tarncrypto {

using Byte32 = std::array<uint8_t, 32>;

namespace internal {

// Reads exactly 32 bytes into out; any other length zeroes it and gives
// InvalidByte32DataError.
base::Error ReadByte32(std::span<const uint8_t> data, std::span<uint8_t, 32> out);
std::string HexOf(std::span<const uint8_t> data);
// The bytes of hex text, with a stack on failure.
base::Result<base::Bytes> ParseHex(std::string_view text);
base::Error PrivateTextError(bool marshal);

}  // namespace internal

template <typename Derived>
class publicByte32Container {
 public:
  publicByte32Container() = default;
  explicit publicByte32Container(const Byte32& data) : data_(data) {}

  Byte32 Data() const { return data_; }
  std::span<const uint8_t, 32> span() const { return std::span<const uint8_t, 32>(data_); }

  base::Result<base::Bytes> MarshalBinary() const { return base::Bytes(data_.data(), data_.size()); }
  base::Error UnmarshalBinary(std::span<const uint8_t> data) { return internal::ReadByte32(data, data_); }
  base::Result<std::string> MarshalText() const { return String(); }
  // Invalid hex leaves the key as it was.
  base::Error UnmarshalText(std::string_view text) {
    TARN_ASSIGN_OR_RETURN(base::Bytes bytes, internal::ParseHex(text));
    return UnmarshalBinary(bytes.span());
  }
  std::string String() const { return internal::HexOf(data_); }

  friend bool operator==(const Derived& a, const Derived& b) { return a.data_ == b.data_; }

 private:
  Byte32 data_{};
};

template <typename Derived>
class privateByte32Container {
 public:
  privateByte32Container() = default;
  explicit privateByte32Container(const Byte32& data) : data_(std::span<const uint8_t, 32>(data)) {}

  Byte32 Data() const {
    Byte32 out;
    std::copy(data_.span().begin(), data_.span().end(), out.begin());
    return out;
  }
  std::span<const uint8_t, 32> span() const { return data_.span(); }

  base::Result<base::Bytes> MarshalBinary() const { return base::Bytes(data_.span()); }
  base::Error UnmarshalBinary(std::span<const uint8_t> data) {
    return internal::ReadByte32(data, data_.mutable_span());
  }
  // A private key never becomes text, nor comes from it.
  base::Result<std::string> MarshalText() const { return internal::PrivateTextError(true); }
  base::Error UnmarshalText(std::string_view) { return internal::PrivateTextError(false); }
  std::string String() const { return data_.String(); }

  friend bool operator==(const Derived& a, const Derived& b) { return a.data_ == b.data_; }

 private:
  base::SecretBytes<32> data_;
};

template <typename Derived>
class kidContainer {
 public:
  kidContainer() = default;
  explicit kidContainer(oxbeam1::KID kid) : kid_(std::move(kid)) {}

  const oxbeam1::KID& KID() const { return kid_; }

  // No bytes (and no error) for the empty key ID.
  base::Result<base::Bytes> MarshalBinary() const {
    if (kid_.IsNil()) return base::Bytes();
    return kid_.ToBytes();
  }
  // No bytes give the empty key ID; any others their hex, unchecked.
  base::Error UnmarshalBinary(std::span<const uint8_t> data) {
    kid_ = data.empty() ? oxbeam1::KID() : oxbeam1::KIDFromSlice(data);
    return {};
  }
  std::string MarshalJSON() const { return kid_.MarshalJSON(); }
  // Checks the key ID; leaves it as it was on error.
  base::Error UnmarshalJSON(std::string_view json) { return kid_.UnmarshalJSON(json); }
  const std::string& String() const { return kid_.String(); }

  friend bool operator==(const Derived& a, const Derived& b) { return a.kid_ == b.kid_; }

 private:
  oxbeam1::KID kid_;
};

}  // namespace tarncrypto
