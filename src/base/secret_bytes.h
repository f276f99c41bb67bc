// SecretBytes<N>: a fixed-size secret (a private key, a symmetric key) as a
// value type. Copies are independent; every copy is wiped when it goes away,
// equality takes constant time, and the bytes are never printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/nullable.h"

namespace base {

template <size_t N>
class SecretBytes {
 public:
  static constexpr size_t kSize = N;

  SecretBytes() = default;
  explicit SecretBytes(std::span<const uint8_t, N> bytes) { std::memcpy(bytes_.data(), bytes.data(), N); }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { SecureWipe(bytes_.data(), N); }

  std::span<const uint8_t, N> span() const { return std::span<const uint8_t, N>(bytes_); }
  const uint8_t* data() const { return bytes_.data(); }
  // For filling in place (from a random source or a key derivation).
  std::span<uint8_t, N> mutable_span() { return std::span<uint8_t, N>(bytes_); }
  static constexpr size_t size() { return N; }

  // A placeholder: the bytes themselves never appear in text.
  std::string String() const { return "{private " + std::to_string(N) + " bytes}"; }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return ConstantTimeEqual(a.span(), b.span());
  }

 private:
  std::array<uint8_t, N> bytes_{};
};

}  // namespace base
