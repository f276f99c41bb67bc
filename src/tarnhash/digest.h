// The platform's digests, kept out of the public headers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "base/result.h"
#include "tarnhash/hash.h"

namespace tarnhash::internal {

RawDefaultHash Sha256(std::span<const uint8_t> data);
RawDefaultHash HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

// Verifies h against what `compute` makes of the data, once h is known to be
// valid and of type SHA256Hash. The comparison takes constant time, as a keyed
// hash needs.
base::Error VerifyWith(const Hash& h, const std::function<base::Result<Hash>()>& compute);

}  // namespace tarnhash::internal
