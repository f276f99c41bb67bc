// Arbitrary-precision signed integers with the modular arithmetic that the
// public-key code needs. Values are copied on assignment; their memory is wiped
// when released, so an Int may hold a secret.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "crypto/entropy/source.h"

struct bignum_st;

namespace bigint {

class Int {
 public:
  Int();
  explicit Int(int64_t value);
  Int(const Int& other);
  Int(Int&& other) noexcept;
  Int& operator=(const Int& other);
  Int& operator=(Int&& other) noexcept;
  ~Int();

  // The unsigned big-endian number in bytes.
  static Int FromBytes(std::span<const uint8_t> bytes);
  // Hex digits of either case; stops on anything else (for constants).
  static Int FromHex(std::string_view hex);

  // The minimal big-endian bytes of the magnitude; zero has none.
  base::Bytes Bytes() const;
  // The magnitude into out, zero-padded on the left; false when it does not fit.
  bool FillBytes(std::span<uint8_t> out) const;
  // The magnitude as exactly `size` bytes, cut to its low bytes when longer.
  base::Bytes BytesPadded(size_t size) const;

  size_t BitLen() const;
  int Sign() const;
  bool IsZero() const { return Sign() == 0; }
  bool Bit(size_t index) const;
  // The value when it fits in 64 signed bits.
  std::optional<int64_t> Int64() const;
  // Lower-case hex of the magnitude (for tests and public values only).
  std::string Hex() const;

  // Exponentiations and inversions that take this value as exponent or modulus
  // run without branching on it.
  void SetSecret();

  friend Int operator+(const Int& a, const Int& b);
  friend Int operator-(const Int& a, const Int& b);
  friend Int operator*(const Int& a, const Int& b);
  // Euclidean remainder: never negative, for a positive modulus.
  friend Int operator%(const Int& a, const Int& m);
  // Quotient rounded towards zero.
  friend Int operator/(const Int& a, const Int& d);
  friend Int operator<<(const Int& a, size_t n);
  friend Int operator>>(const Int& a, size_t n);
  friend Int operator-(const Int& a);

  friend bool operator==(const Int& a, const Int& b);
  friend std::strong_ordering operator<=>(const Int& a, const Int& b);

  // b^e mod m for e >= 0 and m > 0.
  static Int ModExp(const Int& b, const Int& e, const Int& m);
  // a * b mod m.
  static Int ModMul(const Int& a, const Int& b, const Int& m);
  // a^-1 mod n in 0 … n−1, or none when a and n are not coprime.
  static std::optional<Int> ModInverse(const Int& a, const Int& n);
  // A uniform value in 0 … n−1 from the random source, which it reads in whole
  // big-endian draws of n's byte length.
  static base::Result<Int> RandBelow(entropy::Source& rand, const Int& n);

  const bignum_st* get() const { return bn_; }
  bignum_st* get() { return bn_; }

 private:
  bignum_st* bn_;
};

}  // namespace bigint
