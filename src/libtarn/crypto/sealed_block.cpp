#include "libtarn/crypto/sealed_block.h"

#include <array>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "crypto/nacl/nacl.h"
#include "libtarn/crypto/padding.h"
#include "libtarn/crypto/seal.h"
#include "tarncrypto/rand_read.h"

namespace libtarn {
namespace {

// The map of three keys and the first key, "e", whose bytes follow.
constexpr uint8_t kHead[] = {0x83, 0xa1, 'e'};
constexpr uint8_t kBin16 = 0xc5;
constexpr uint8_t kBin32 = 0xc6;
constexpr size_t kWideHead = sizeof kHead + 5;
constexpr size_t kNarrowHead = sizeof kHead + 3;
constexpr size_t kLargestNarrowBox = 0xffff;
// The second key, "n", with the nonce's bin8 header; the third, "v", with
// its value.
constexpr uint8_t kNonceHead[] = {0xa1, 'n', 0xc4, kNonceSize};
constexpr uint8_t kVersionEntry[] = {0xa1, 'v', EncryptionSecretbox};
constexpr size_t kTrailer = sizeof kNonceHead + kNonceSize + sizeof kVersionEntry;
constexpr size_t kBoxAt = kWideHead;
constexpr size_t kPrefixAt = kBoxAt + nacl::kOverhead;
constexpr size_t kEncodingAt = kPrefixAt + kPaddingPrefixSize;

size_t boxSize(size_t encodedSize) { return nacl::kOverhead + kPaddingPrefixSize + paddedLength(encodedSize); }

size_t headSize(size_t encodedSize) { return boxSize(encodedSize) <= kLargestNarrowBox ? kNarrowHead : kWideHead; }

}  // namespace

size_t sealedBlockSize(size_t encodedSize) { return headSize(encodedSize) + boxSize(encodedSize) + kTrailer; }

sealedBlockBuffer::sealedBlockBuffer() : buf_(kEncodingAt, 0) { std::memcpy(buf_.data(), kHead, sizeof kHead); }

size_t sealedBlockBuffer::encodedSize() const { return buf_.size() - kEncodingAt; }

size_t sealedBlockBuffer::Write(std::span<const uint8_t> data, base::Error&) {
  const size_t need = buf_.size() + data.size();
  // The room the stored form takes, while the head is the wide one: the
  // padding and the trailer then go in without moving the bytes.
  if (need > buf_.capacity()) buf_.reserve(kWideHead + boxSize(need - kEncodingAt) + kTrailer);
  buf_.Append(data);
  return data.size();
}

base::Result<base::Bytes> sealedBlockBuffer::seal(std::span<const uint8_t, 32> key, entropy::Source& rand) {
  const size_t encoded = encodedSize();
  std::array<uint8_t, kNonceSize> nonce{};
  TARN_RETURN_IF_ERROR(tarncrypto::RandRead(nonce, rand));
  TARN_RETURN_IF_ERROR(padInPlace(buf_, kPrefixAt));
  const size_t box = boxSize(encoded);
  if (box > std::numeric_limits<uint32_t>::max()) {
    return base::Wrap(base::Errorf("Sealed block of %d bytes is too large to encode", box));
  }
  size_t at = kBoxAt;
  if (headSize(encoded) == kNarrowHead) {
    // At most 32 KiB of encoding moves.
    at = kNarrowHead;
    std::memmove(buf_.data() + at, buf_.data() + kBoxAt, buf_.size() - kBoxAt);
    buf_.resize(buf_.size() - (kWideHead - kNarrowHead));
    buf_[sizeof kHead] = kBin16;
    buf_[sizeof kHead + 1] = static_cast<uint8_t>(box >> 8);
    buf_[sizeof kHead + 2] = static_cast<uint8_t>(box);
  } else {
    buf_[sizeof kHead] = kBin32;
    for (size_t i = 0; i < 4; ++i) buf_[sizeof kHead + 1 + i] = static_cast<uint8_t>(box >> (8 * (3 - i)));
  }
  buf_.Append(kNonceHead);
  buf_.Append(nonce);
  buf_.Append(kVersionEntry);
  nacl::SecretBoxSealInPlace(std::span<uint8_t>(buf_.data() + at, box), nonce, key);
  return std::move(buf_);
}

}  // namespace libtarn
