/*
 * Computes an HMAC and checks one: Verify gives VerifyWith a callback that recomputes the value
 * through DefaultHMAC, and a failure in that computation is passed on as the callback's error.
 */
#include "tarnhash/hmac.h"

#include "tarnhash/digest.h"

namespace tarnhash {

base::Error HMAC::Verify(std::span<const uint8_t> key, std::span<const uint8_t> data) const {
  return internal::VerifyWith(h_, [&]() -> base::Result<Hash> {
    base::Result<HMAC> expected = DefaultHMAC(key, data);
    if (!expected.ok()) return expected.error();
    return expected->hash();
  });
}

base::Result<HMAC> DefaultHMAC(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  base::Result<Hash> h = HashFromRaw(DefaultHashType, internal::HmacSha256(key, data));
  if (!h.ok()) return h.error();
  return HMAC(*h);
}

}  // namespace tarnhash
