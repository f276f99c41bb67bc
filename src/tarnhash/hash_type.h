// HashType: the first byte of every hash, naming the function that made it.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"

namespace tarnhash {

enum class HashType : uint8_t {};

// Never the type of a valid hash.
inline constexpr HashType InvalidHash{0};
// SHA-256; for HMAC, HMAC-SHA-256.
inline constexpr HashType SHA256Hash{1};
inline constexpr HashType DefaultHashType = SHA256Hash;

// "InvalidHash", "SHA256Hash", or "HashType(%d)" for an undefined type.
std::string String(HashType t);

// %v, %s and %q print String; numeric verbs print the number.
void FormatValue(std::string& out, HashType t, const base::FormatSpec& spec);

}  // namespace tarnhash
