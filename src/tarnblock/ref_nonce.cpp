/*
 * Gives a nonce its hex and binary forms and draws random ones, going back to the source until a
 * draw is not all zero.
 */
#include "tarnblock/ref_nonce.h"

#include <algorithm>

#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep
#include "tarncrypto/rand_read.h"

namespace tarnblock {

std::string RefNonce::String() const { return base::Format("%x", bytes_); }

base::Result<base::Bytes> RefNonce::MarshalBinary() const { return base::Bytes(bytes_.data(), bytes_.size()); }

base::Error RefNonce::UnmarshalBinary(std::span<const uint8_t> data) {
  // Checked before the copy, which would otherwise write past the 8-byte array on longer input or
  // leave old bytes behind on shorter.
  if (data.size() != kSize) return base::Errorf("RefNonce must be %d bytes, not %d", kSize, data.size());
  std::copy(data.begin(), data.end(), bytes_.begin());
  return {};
}

base::Result<RefNonce> MakeRefNonce(entropy::Source& rand) {
  std::array<uint8_t, RefNonce::kSize> bytes;
  do {
    if (base::Error err = tarncrypto::RandRead(bytes, rand)) return {ZeroRefNonce, err};
  } while (RefNonce(bytes).IsZero());
  return RefNonce(bytes);
}

}  // namespace tarnblock

TARN_CODEC_INSTANTIATE(tarnblock::RefNonce);
