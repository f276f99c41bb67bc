// HMAC: the keyed twin of Hash, with the same form, validity and encodings;
// only its computation differs (HMAC-SHA-256 for type SHA256Hash).
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "tarnhash/hash.h"

namespace tarnhash {

class HMAC {
 public:
  HMAC() = default;
  explicit HMAC(Hash h) : h_(std::move(h)) {}

  const Hash& hash() const { return h_; }
  bool IsValid() const { return h_.IsValid(); }
  base::Bytes Bytes() const { return h_.Bytes(); }
  std::span<const uint8_t> bytes() const { return h_.bytes(); }
  std::string String() const { return h_.String(); }

  base::Result<base::Bytes> MarshalBinary() const { return h_.MarshalBinary(); }
  base::Error UnmarshalBinary(std::span<const uint8_t> data) { return h_.UnmarshalBinary(data); }
  base::Result<std::string> MarshalText() const { return h_.MarshalText(); }
  base::Error UnmarshalText(std::string_view text) { return h_.UnmarshalText(text); }

  // Nothing when this is the HMAC of data under key; else the errors of
  // Hash::Verify, in the same order.
  base::Error Verify(std::span<const uint8_t> key, std::span<const uint8_t> data) const;

  friend bool operator==(const HMAC&, const HMAC&) = default;
  friend std::strong_ordering operator<=>(const HMAC&, const HMAC&) = default;

 private:
  Hash h_;
};

// SHA256Hash followed by the HMAC-SHA-256 of data under key.
base::Result<HMAC> DefaultHMAC(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace tarnhash
