// A PGP key fingerprint: 20 bytes, 40 hex characters as text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class PGPFingerprint {
 public:
  PGPFingerprint() = default;
  explicit PGPFingerprint(const std::array<uint8_t, 20>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, 20>& bytes() const { return bytes_; }
  std::string String() const;

  std::string MarshalJSON() const;
  base::Error UnmarshalJSON(std::string_view json);

  friend bool operator==(const PGPFingerprint&, const PGPFingerprint&) = default;

  // The wire form: the 20 bytes as a byte string.
  void CodecEncodeSelf(codec::Encoder& e) const;
  void CodecDecodeSelf(codec::Decoder& d);

 private:
  std::array<uint8_t, 20> bytes_{};
};

// Hex; shorter input is zero-padded at the end, longer input cut to 20 bytes.
base::Result<PGPFingerprint> PGPFingerprintFromString(std::string_view text);

inline PGPFingerprint DeepCopy(const PGPFingerprint& v) { return v; }

}  // namespace oxbeam1
