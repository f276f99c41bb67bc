#include "tarnhash/hash.h"

#include "protocol/oxbeam1/encoding.h"
#include "tarnhash/digest.h"
#include "tarnhash/errors.h"

namespace tarnhash {

bool Hash::IsValid() const {
  return h_.size() >= kMinHashByteLength && h_.size() <= kMaxHashByteLength &&
         static_cast<HashType>(h_[0]) != InvalidHash;
}

std::string Hash::String() const { return oxbeam1::HexEncode(bytes()); }

base::Result<base::Bytes> Hash::MarshalBinary() const {
  if (h_.empty()) return base::Bytes();
  if (!IsValid()) return base::Wrap(InvalidHashError(*this));
  return Bytes();
}

base::Error Hash::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.empty()) {
    *this = Hash();
    return {};
  }
  base::Result<Hash> parsed = HashFromBytes(data);
  *this = parsed.has_value() ? *parsed : Hash();
  return parsed.error();
}

base::Result<std::string> Hash::MarshalText() const { return String(); }

base::Error Hash::UnmarshalText(std::string_view text) {
  base::Result<Hash> parsed = HashFromString(text);
  if (!parsed.ok()) return parsed.error();
  *this = *parsed;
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
  base::Bytes bytes;
  bytes.reserve(1 + digest.size());
  bytes.push_back(static_cast<uint8_t>(type));
  bytes.Append(digest);
  return HashFromBytes(bytes);
}

base::Result<Hash> HashFromBytes(std::span<const uint8_t> data) {
  Hash h(std::string(data.begin(), data.end()));
  if (!h.IsValid()) return {Hash(), base::Wrap(InvalidHashError(std::move(h)))};
  return h;
}

base::Result<Hash> HashFromString(std::string_view text) {
  base::Result<base::Bytes> bytes = oxbeam1::HexDecode(text);
  if (!bytes.ok()) return {Hash(), base::Wrap(bytes.error())};
  return HashFromBytes(*bytes);
}

}  // namespace tarnhash
