/*
 * Converts between a bare block and its padded form. Both padding paths meet in padInPlace, which
 * writes the prefix and the zeros: padBlock first copies the block behind an empty prefix, then
 * calls it at offset 0. depadBlock reverses this by trusting only the prefix for the length.
 */
#include "libtarn/crypto/padding.h"

#include <bit>
#include <limits>

#include "base/format.h"
#include "codec/failure.h"
#include "libtarn/errors/encryption_errors.h"

namespace libtarn {
namespace {

base::Error checkPaddable(size_t length) {
  if (length <= std::numeric_limits<uint32_t>::max()) return {};
  return base::Wrap(base::Errorf("Block of %d bytes is too large to pad", length));
}

}  // namespace

size_t paddedLength(size_t length) {
  // An empty block also gets the 256-byte minimum; 300 bytes round up to 512.
  if (length <= kMinPaddedBlockSize) return kMinPaddedBlockSize;
  return std::bit_ceil(length);
}

base::Result<base::Bytes> padBlock(std::span<const uint8_t> block) {
  TARN_RETURN_IF_ERROR(checkPaddable(block.size()));
  base::Bytes out;
  out.reserve(kPaddingPrefixSize + paddedLength(block.size()));
  out.resize(kPaddingPrefixSize);
  out.Append(block);
  TARN_RETURN_IF_ERROR(padInPlace(out, 0));
  return out;
}

base::Error padInPlace(base::Bytes& buf, size_t at) {
  // `buf` must already hold `at` + 4 bytes, since this subtraction is unsigned.
  const size_t length = buf.size() - at - kPaddingPrefixSize;
  TARN_RETURN_IF_ERROR(checkPaddable(length));
  for (size_t i = 0; i < kPaddingPrefixSize; ++i) buf[at + i] = static_cast<uint8_t>(length >> (8 * i));
  buf.resize(at + kPaddingPrefixSize + paddedLength(length), 0);
  return {};
}

base::Result<std::span<const uint8_t>> depadBlock(std::span<const uint8_t> padded) {
  if (padded.size() < kPaddingPrefixSize) return base::Wrap(codec::UnexpectedEndOfStream());
  uint64_t length = 0;
  for (size_t i = 0; i < kPaddingPrefixSize; ++i) length |= uint64_t{padded[i]} << (8 * i);
  // In 64 bits, so that the largest prefix cannot wrap around.
  const uint64_t expected = length + kPaddingPrefixSize;
  // Only a shortage fails: surplus bytes after the block are accepted as padding.
  if (padded.size() < expected) {
    return base::Wrap(PaddedBlockReadError(static_cast<int64_t>(padded.size()), static_cast<int64_t>(expected)));
  }
  return padded.subspan(kPaddingPrefixSize, length);
}

}  // namespace libtarn
