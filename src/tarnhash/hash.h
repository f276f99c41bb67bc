// Hash: one HashType byte followed by the digest. Block IDs, metadata IDs and
// key-bundle IDs are built on it. The type byte travels with every value, so a
// verifier refuses a hash it does not know instead of misreading it.
//
// The empty hash stands for no hash. A hash is valid when its digest is 32 to
// 128 bytes long and its type byte is not InvalidHash; only Verify looks at
// which types are defined. The binary form is the bytes as they are (the codec
// writes it as a byte string, the empty hash as nil); the text form is
// lower-case hex, type byte first.
//
// Block IDs are copied into every pointer, path and map key, so a hash of the
// default length is kept inline and copies without the heap; only a longer one
// (another hash type, or invalid bytes an error carries) goes to the heap.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  Hash(const Hash& other) { assign(other.bytes()); }
  Hash(Hash&& other) noexcept { take(other); }
  Hash& operator=(const Hash& other);
  Hash& operator=(Hash&& other) noexcept;
  ~Hash() { release(); }

  bool IsValid() const;
  // A copy of the bytes.
  base::Bytes Bytes() const { return base::Bytes(bytes()); }
  std::span<const uint8_t> bytes() const { return {onHeap() ? heap() : inline_, size_}; }
  bool empty() const { return size_ == 0; }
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

  // Byte-wise (unsigned), a prefix first: the order that maps keyed on hashes
  // have always iterated in.
  friend bool operator==(const Hash& a, const Hash& b);
  friend std::strong_ordering operator<=>(const Hash& a, const Hash& b);

 private:
  friend base::Result<Hash> HashFromBytes(std::span<const uint8_t> data);
  explicit Hash(std::span<const uint8_t> data) { assign(data); }

  // Room for a default-length hash, with the size making 40 bytes in all.
  static constexpr size_t kInlineCapacity = 36;

  bool onHeap() const { return size_ > kInlineCapacity; }
  // A heap hash keeps its pointer in the inline bytes.
  uint8_t* heap() const;
  // Copies data in; the hash must hold nothing on the heap.
  void assign(std::span<const uint8_t> data);
  // Moves other's bytes (or its heap pointer) in, leaving other empty; the
  // hash must hold nothing on the heap.
  void take(Hash& other) noexcept;
  // Frees a heap hash, leaving the empty hash.
  void release() noexcept;

  uint32_t size_ = 0;
  uint8_t inline_[kInlineCapacity] = {};
};

inline uint8_t* Hash::heap() const {
  uint8_t* p = nullptr;
  std::memcpy(&p, inline_, sizeof p);
  return p;
}

inline void Hash::assign(std::span<const uint8_t> data) {
  uint8_t* to = inline_;
  if (data.size() > kInlineCapacity) {
    to = new uint8_t[data.size()];
    std::memcpy(inline_, &to, sizeof to);
  }
  if (!data.empty()) std::memcpy(to, data.data(), data.size());
  size_ = static_cast<uint32_t>(data.size());
}

inline void Hash::take(Hash& other) noexcept {
  std::memcpy(inline_, other.inline_, kInlineCapacity);
  size_ = std::exchange(other.size_, 0);
}

inline void Hash::release() noexcept {
  if (onHeap()) delete[] heap();
  size_ = 0;
}

inline Hash& Hash::operator=(const Hash& other) {
  if (this == &other) return *this;
  Hash copy(other);
  return *this = std::move(copy);
}

inline Hash& Hash::operator=(Hash&& other) noexcept {
  if (this == &other) return *this;
  release();
  take(other);
  return *this;
}

inline bool operator==(const Hash& a, const Hash& b) {
  return a.size_ == b.size_ && std::memcmp(a.bytes().data(), b.bytes().data(), a.size_) == 0;
}

inline std::strong_ordering operator<=>(const Hash& a, const Hash& b) {
  const std::span<const uint8_t> x = a.bytes();
  const std::span<const uint8_t> y = b.bytes();
  const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
  if (c != 0) return c <=> 0;
  return x.size() <=> y.size();
}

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
