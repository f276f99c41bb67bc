// HMAC: the keyed twin of Hash, with the same form, validity and encodings;
// only its computation differs (HMAC-SHA-256 for type SHA256Hash).
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/result.h"
#include "tarnhash/hash.h"
#include "tarnhash/hash_holder.h"

namespace tarnhash {

class HMAC : public HashHolder<HMAC> {
 public:
  using HashHolder::HashHolder;

  // Nothing when this is the HMAC of data under key; else the errors of
  // Hash::Verify, in the same order.
  base::Error Verify(std::span<const uint8_t> key, std::span<const uint8_t> data) const;
};

// SHA256Hash followed by the HMAC-SHA-256 of data under key.
base::Result<HMAC> DefaultHMAC(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace tarnhash
