// Random bytes and random texts from the system's secure random source.
#pragma once

#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"

namespace entropy {
class Source;
}

namespace libob {

// n bytes; fewer than n is the error "RandBytes got too few bytes, %d < %d".
base::Result<base::Bytes> RandBytes(size_t n);
base::Result<base::Bytes> RandBytes(size_t n, entropy::Source& source);

// `prefix` followed by the padded standard base-32 text of n random bytes.
base::Result<std::string> RandString(std::string_view prefix, size_t n);

// URL-safe base 64 of 3 * triads random bytes (4 * triads characters); empty
// when the random source fails.
std::string RandStringB64(size_t triads);

// Standard base 32 (A-Z, 2-7) with "=" padding.
std::string Base32StdEncode(std::span<const uint8_t> bytes);
// URL-safe base 64 (A-Z a-z 0-9 - _) with "=" padding.
std::string Base64URLEncode(std::span<const uint8_t> bytes);

}  // namespace libob
