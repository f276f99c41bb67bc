// X25519 (RFC 7748) and Curve25519 as a generic curve for the OpenPGP ECDH code.
//
// Through the adaptor a point is (X, 0) where X read as a 32-byte big-endian
// number is the native little-endian u-coordinate, byte for byte; a scalar is
// big-endian, the form OpenPGP stores, and is reversed into the native scalar.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/nullable.h"
#include "crypto/elliptic/curve.h"

namespace curve25519 {

// X25519 of 32-byte native strings, in constant time.
void scalarMult(std::span<uint8_t, 32> out, std::span<const uint8_t, 32> scalar,
                std::span<const uint8_t, 32> point);

class cv25519Curve : public elliptic::Curve {
 public:
  cv25519Curve();

  // Not part of this adaptor's contract: point addition has no meaning here.
  elliptic::Point Add(const bigint::Int&, const bigint::Int&, const bigint::Int&,
                      const bigint::Int&) const override;
  elliptic::Point Double(const bigint::Int&, const bigint::Int&) const override;
  // True exactly when y is 0.
  bool IsOnCurve(const bigint::Int& x, const bigint::Int& y) const override;
  const elliptic::CurveParams& Params() const override { return params_; }
  elliptic::Point ScalarBaseMult(std::span<const uint8_t> k) const override;
  elliptic::Point ScalarMult(const bigint::Int& x, const bigint::Int& y,
                             std::span<const uint8_t> k) const override;

  // 0x40 followed by X as 32 bytes.
  base::Bytes MarshalType40(const bigint::Int& x, const bigint::Int& y) const;
  // (X, 0) for exactly 33 bytes starting with 0x40; none otherwise.
  std::optional<elliptic::Point> UnmarshalType40(std::span<const uint8_t> data) const;

 private:
  elliptic::CurveParams params_;
};

// The one Curve25519 object, built on first use.
const cv25519Curve& Cv25519();

}  // namespace curve25519
