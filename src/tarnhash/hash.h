// Hash: one HashType byte followed by the digest. Block IDs, metadata IDs and
// key-bundle IDs are built on it. The type byte travels with every value, so a
// verifier refuses a hash it does not know instead of misreading it.
//
// The empty hash stands for no hash. A hash is valid when its digest is 32 to
// 128 bytes long and its type byte is not InvalidHash; only Verify looks at
// which types are defined. The binary form is the bytes as they are (the codec
// writes it as a byte string, the empty hash as nil); the text form is
// lower-case hex, type byte first.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "tarnhash/hash_type.h"

namespace tarnhash {

inline constexpr size_t kMinHashByteLength = 33;
inline constexpr size_t kMaxHashByteLength = 129;
inline constexpr size_t kDefaultHashByteLength = 32;

// A bare SHA-256 digest.
using RawDefaultHash = std::array<uint8_t, kDefaultHashByteLength>;

class Hash {
 public:
  // The empty hash.
  Hash() = default;

  bool IsValid() const;
  // A copy of the bytes.
  base::Bytes Bytes() const { return base::Bytes(bytes()); }
  std::span<const uint8_t> bytes() const {
    return {reinterpret_cast<const uint8_t*>(h_.data()), h_.size()};
  }
  bool empty() const { return h_.empty(); }
  // Hex of every byte, valid or not.
  std::string String() const;

  // No bytes for the empty hash, the bytes of a valid one, else InvalidHashError.
  base::Result<base::Bytes> MarshalBinary() const;
  // No bytes make the empty hash. Invalid bytes reset the hash to empty and give
  // InvalidHashError.
  base::Error UnmarshalBinary(std::span<const uint8_t> data);
  // The hex text, unchecked.
  base::Result<std::string> MarshalText() const;
  // Parses as HashFromString; on failure the hash is left as it was.
  base::Error UnmarshalText(std::string_view text);

  // Nothing when the hash is that of data; else InvalidHashError,
  // HashMismatchError or UnknownHashTypeError.
  base::Error Verify(std::span<const uint8_t> data) const;

  friend bool operator==(const Hash&, const Hash&) = default;
  friend std::strong_ordering operator<=>(const Hash&, const Hash&) = default;

 private:
  friend base::Result<Hash> HashFromBytes(std::span<const uint8_t> data);
  explicit Hash(std::string h) : h_(std::move(h)) {}

  std::string h_;
};

// The SHA-256 of data, and its type.
std::pair<RawDefaultHash, HashType> DoRawDefaultHash(std::span<const uint8_t> data);

// SHA256Hash followed by the SHA-256 of data.
base::Result<Hash> DefaultHash(std::span<const uint8_t> data);

// The type byte followed by the digest, validated as HashFromBytes does.
base::Result<Hash> HashFromRaw(HashType type, std::span<const uint8_t> digest);

// The bytes as a hash, or the empty hash and InvalidHashError.
base::Result<Hash> HashFromBytes(std::span<const uint8_t> data);

// Hex text as a hash; a hex error, or HashFromBytes's.
base::Result<Hash> HashFromString(std::string_view text);

}  // namespace tarnhash
