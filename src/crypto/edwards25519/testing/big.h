// Big-integer views of the arithmetic's values, for checking it against GMP.
#pragma once

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>

#include "crypto/edwards25519/field_element.h"

namespace edwards25519::testing {

inline mpz_class Pow2(unsigned n) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 2, n);
  return r;
}

// p = 2^255 - 19.
inline const mpz_class& P() {
  static const mpz_class p = Pow2(255) - 19;
  return p;
}

// The group order L.
inline const mpz_class& L() {
  static const mpz_class l = Pow2(252) + mpz_class("27742317777372353535851937790883648493");
  return l;
}

inline mpz_class Mod(const mpz_class& v, const mpz_class& m) {
  mpz_class r;
  mpz_mod(r.get_mpz_t(), v.get_mpz_t(), m.get_mpz_t());
  return r;
}

inline constexpr int kLimbPosition[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
inline constexpr int kLimbWidth[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

// The integer the limbs stand for, not reduced.
inline mpz_class ValueOf(const FieldElement& f) {
  mpz_class v = 0;
  for (int k = 0; k < 10; ++k) v += mpz_class(f[k]) * Pow2(kLimbPosition[k]);
  return v;
}

inline mpz_class FromLittleEndian(std::span<const uint8_t> bytes) {
  mpz_class v = 0;
  for (size_t i = bytes.size(); i-- > 0;) v = v * 256 + bytes[i];
  return v;
}

// The N low bytes of a non-negative value, little-endian.
template <size_t N>
std::array<uint8_t, N> ToLittleEndian(mpz_class v) {
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    mpz_class byte = v % 256;
    out[i] = static_cast<uint8_t>(byte.get_ui());
    v /= 256;
  }
  return out;
}

inline mpz_class Invert(const mpz_class& v, const mpz_class& m) {
  mpz_class r;
  mpz_invert(r.get_mpz_t(), v.get_mpz_t(), m.get_mpz_t());
  return r;
}

inline mpz_class PowMod(const mpz_class& base, const mpz_class& exponent, const mpz_class& m) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), base.get_mpz_t(), exponent.get_mpz_t(), m.get_mpz_t());
  return r;
}

template <size_t N>
std::array<uint8_t, N> RandomBytes(std::mt19937_64& rng) {
  std::array<uint8_t, N> out;
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A value below m, uniform enough for tests.
inline mpz_class RandomBelow(std::mt19937_64& rng, const mpz_class& m) {
  return Mod(FromLittleEndian(RandomBytes<64>(rng)), m);
}

}  // namespace edwards25519::testing
