// Block padding: an encoded block is sealed with a length prefix and zero
// padding up to a power of two (at least 256 bytes), so that the sealed size
// tells little about the contents.
//
//   bytes 0..3      L, the encoded length, unsigned 32-bit little-endian
//   bytes 4..4+L-1  the encoded block
//   then            zeros up to 4 + P, P = max(256, the least power of two >= L)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/nullable.h"
#include "base/result.h"

namespace libtarn {

inline constexpr size_t kMinPaddedBlockSize = 256;
inline constexpr size_t kPaddingPrefixSize = 4;

// The padded size P of an encoded block of `length` bytes, without the prefix.
size_t paddedLength(size_t length);

// The padded form. Fails only for a block too large for its 32-bit prefix.
base::Result<base::Bytes> padBlock(std::span<const uint8_t> block);
// Pads where it lies the encoded block that fills `buf` from `at` +
// kPaddingPrefixSize to its end: writes the prefix at `at` and appends the
// zeros. Fails, changing nothing, as padBlock does.
base::Error padInPlace(base::Bytes& buf, size_t at);

// The encoded block inside a padded one, a view of `padded`; the padding
// itself is not inspected. Fails with the unexpected-end error when the prefix
// is incomplete, and with PaddedBlockReadError when fewer bytes follow than
// the prefix says.
base::Result<std::span<const uint8_t>> depadBlock(std::span<const uint8_t> padded);

}  // namespace libtarn
