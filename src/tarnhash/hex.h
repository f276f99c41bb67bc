// Hex text of byte strings, for the text forms of hashes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"

namespace tarnhash::internal {

// Lower-case hex.
std::string HexEncode(std::span<const uint8_t> bytes);

// Hex of either case; an odd length or a non-hex character is an error.
base::Result<base::Bytes> HexDecode(std::string_view text);

}  // namespace tarnhash::internal
