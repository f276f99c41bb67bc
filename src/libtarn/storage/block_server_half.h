// The server half of a block's key, as the block store keeps it beside the
// block: 32 bytes, shown as 64 lower-case hex digits. It stands for the key
// type of the key containers until that lands, with the same members.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"

namespace libtarn {

class BlockCryptKeyServerHalf {
 public:
  using Byte32 = std::array<uint8_t, 32>;

  BlockCryptKeyServerHalf() = default;
  explicit BlockCryptKeyServerHalf(const Byte32& data) : data_(data) {}

  Byte32 Data() const { return data_; }
  std::span<const uint8_t, 32> span() const { return std::span<const uint8_t, 32>(data_); }
  base::Result<base::Bytes> MarshalBinary() const { return base::Bytes(data_.data(), data_.size()); }
  // Exactly 32 bytes; any other length zeroes the half and fails.
  base::Error UnmarshalBinary(std::span<const uint8_t> data);
  std::string String() const;

  friend bool operator==(const BlockCryptKeyServerHalf&, const BlockCryptKeyServerHalf&) = default;

 private:
  Byte32 data_{};
};

}  // namespace libtarn
