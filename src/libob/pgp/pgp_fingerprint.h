// The 20-byte OpenPGP version-4 fingerprint of a public key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace libob {

class PGPFingerprint {
 public:
  PGPFingerprint() = default;
  explicit PGPFingerprint(const std::array<uint8_t, 20>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, 20>& bytes() const { return bytes_; }
  // 40 lower-case hex digits.
  std::string String() const;

  friend bool operator==(const PGPFingerprint&, const PGPFingerprint&) = default;

 private:
  std::array<uint8_t, 20> bytes_{};
};

// Hex (of either case) for exactly 20 bytes; anything else is an error.
base::Result<PGPFingerprint> PGPFingerprintFromHex(std::string_view text);

}  // namespace libob
