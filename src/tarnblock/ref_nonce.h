// RefNonce: the 8 bytes that tell one reference to a block from another. The
// first reference has the zero nonce; every further one a random non-zero one.
#pragma once

#include <array>
#include <compare>  // IWYU pragma: keep
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/compiled_once.h"
#include "crypto/entropy/source.h"

namespace tarnblock {

class RefNonce {
 public:
  static constexpr size_t kSize = 8;

  constexpr RefNonce() = default;
  explicit constexpr RefNonce(const std::array<uint8_t, kSize>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  bool IsZero() const { return *this == RefNonce(); }
  // 16 lower-case hex digits.
  std::string String() const;

  // Always the 8 bytes, also for the zero nonce.
  base::Result<base::Bytes> MarshalBinary() const;
  // Exactly 8 bytes; otherwise an error and the nonce is left as it was.
  base::Error UnmarshalBinary(std::span<const uint8_t> data);

  friend bool operator==(const RefNonce&, const RefNonce&) = default;
  friend auto operator<=>(const RefNonce&, const RefNonce&) = default;

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// The nonce of a block's first reference.
inline constexpr RefNonce ZeroRefNonce{};

// A random non-zero nonce; drawn again for as long as it comes out zero. A
// random-source error gives ZeroRefNonce and that error.
base::Result<RefNonce> MakeRefNonce(entropy::Source& rand = entropy::System());

}  // namespace tarnblock

TARN_CODEC_EXTERN(tarnblock::RefNonce);
