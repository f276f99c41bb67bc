#include "libtarn/crypto/padding.h"

#include <bit>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "codec/failure.h"
#include "libtarn/errors/encryption_errors.h"

namespace libtarn {

size_t paddedLength(size_t length) {
  if (length <= kMinPaddedBlockSize) return kMinPaddedBlockSize;
  return std::bit_ceil(length);
}

base::Result<base::Bytes> padBlock(std::span<const uint8_t> block) {
  if (block.size() > std::numeric_limits<uint32_t>::max()) {
    return base::Wrap(base::Errorf("Block of %d bytes is too large to pad", block.size()));
  }
  const uint32_t length = static_cast<uint32_t>(block.size());
  base::Bytes out(kPaddingPrefixSize + paddedLength(block.size()), 0);
  for (size_t i = 0; i < kPaddingPrefixSize; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
  if (!block.empty()) std::memcpy(out.data() + kPaddingPrefixSize, block.data(), block.size());
  return out;
}

base::Result<std::span<const uint8_t>> depadBlock(std::span<const uint8_t> padded) {
  if (padded.size() < kPaddingPrefixSize) return base::Wrap(codec::UnexpectedEndOfStream());
  uint64_t length = 0;
  for (size_t i = 0; i < kPaddingPrefixSize; ++i) length |= uint64_t{padded[i]} << (8 * i);
  // In 64 bits, so that the largest prefix cannot wrap around.
  const uint64_t expected = length + kPaddingPrefixSize;
  if (padded.size() < expected) {
    return base::Wrap(PaddedBlockReadError(static_cast<int64_t>(padded.size()), static_cast<int64_t>(expected)));
  }
  return padded.subspan(kPaddingPrefixSize, length);
}

}  // namespace libtarn
