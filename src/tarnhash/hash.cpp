/*
 * Validates, converts and verifies hashes held as a type byte and a digest. Raw bytes, decoded hex
 * and fresh digests all pass through HashFromBytes, which gives the empty hash and an error unless
 * the length and type byte are valid. Verify supplies the default hash of the data and leaves the
 * type check and the comparison to internal::VerifyWith.
 */
#include "tarnhash/hash.h"

#include <algorithm>
#include <array>
#include <limits>

#include "protocol/oxbeam1/encoding.h"
#include "tarnhash/digest.h"
#include "tarnhash/errors.h"

namespace tarnhash {

static_assert(sizeof(Hash) == 40, "a block ID is copied everywhere: it stays one small value");

bool Hash::IsValid() const {
  // The lengths count the type byte: 33 is 1 + 32 and 129 is 1 + 128. Testing them first means the
  // empty hash is refused before its type byte is looked at.
  return size_ >= kMinHashByteLength && size_ <= kMaxHashByteLength && static_cast<HashType>(bytes()[0]) != InvalidHash;
}

std::string Hash::String() const { return oxbeam1::HexEncode(bytes()); }

base::Result<base::Bytes> Hash::MarshalBinary() const {
  // Must come before the validity test, which refuses zero bytes.
  if (empty()) return base::Bytes();
  if (!IsValid()) return base::Wrap(InvalidHashError(*this));
  return Bytes();
}

base::Error Hash::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.empty()) {
    *this = Hash();
    return {};
  }
  base::Result<Hash> parsed = HashFromBytes(data);
  *this = parsed.has_value() ? std::move(*parsed) : Hash();
  return parsed.error();
}

base::Result<std::string> Hash::MarshalText() const { return String(); }

base::Error Hash::UnmarshalText(std::string_view text) {
  base::Result<Hash> parsed = HashFromString(text);
  if (!parsed.ok()) return parsed.error();
  *this = std::move(*parsed);
  return {};
}

base::Error Hash::Verify(std::span<const uint8_t> data) const {
  return internal::VerifyWith(*this, [&] { return DefaultHash(data); });
}

std::pair<RawDefaultHash, HashType> DoRawDefaultHash(std::span<const uint8_t> data) {
  return {internal::Sha256(data), SHA256Hash};
}

base::Result<Hash> DefaultHash(std::span<const uint8_t> data) {
  auto [digest, type] = DoRawDefaultHash(data);
  return HashFromRaw(type, digest);
}

base::Result<Hash> HashFromRaw(HashType type, std::span<const uint8_t> digest) {
  std::array<uint8_t, kMaxHashByteLength> joined;
  // A digest of up to 128 bytes is joined to its type byte on the stack. A 32-byte digest gives a
  // span of 33 bytes, which leaves out the unset rest of the array.
  if (digest.size() < joined.size()) {
    joined[0] = static_cast<uint8_t>(type);
    std::ranges::copy(digest, joined.begin() + 1);
    return HashFromBytes(std::span(joined).first(1 + digest.size()));
  }
  base::Bytes bytes;  // too long to be valid; the error keeps every byte
  bytes.reserve(1 + digest.size());
  bytes.push_back(static_cast<uint8_t>(type));
  bytes.Append(digest);
  return HashFromBytes(bytes);
}

base::Result<Hash> HashFromBytes(std::span<const uint8_t> data) {
  // Past 4 GiB the bytes are invalid anyway; the error keeps the first 4 GiB.
  Hash h(data.first(std::min<size_t>(data.size(), std::numeric_limits<uint32_t>::max())));
  // Empty input fails here too, so UnmarshalBinary deals with it before calling.
  if (!h.IsValid()) return {Hash(), base::Wrap(InvalidHashError(std::move(h)))};
  return h;
}

base::Result<Hash> HashFromString(std::string_view text) {
  base::Result<base::Bytes> bytes = oxbeam1::HexDecode(text);
  if (!bytes.ok()) return {Hash(), base::Wrap(bytes.error())};
  return HashFromBytes(*bytes);
}

}  // namespace tarnhash
