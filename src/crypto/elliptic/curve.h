// Elliptic curves as the public-key code sees them: affine points of big
// integers, the point at infinity written (0, 0), scalars as big-endian bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/nullable.h"
#include "base/result.h"
#include "crypto/bigint/int.h"
#include "crypto/entropy/source.h"

namespace elliptic {

using bigint::Int;

struct CurveParams {
  Int P;                 // the field prime
  Int N;                 // the order of the base point
  std::optional<Int> B;  // the coefficient b, when the curve has one
  Int Gx, Gy;            // the base point
  int BitSize = 0;
  std::string Name;
};

struct Point {
  Int X, Y;
};

class Curve {
 public:
  virtual ~Curve() = default;
  virtual Point Add(const Int& x1, const Int& y1, const Int& x2, const Int& y2) const = 0;
  virtual Point Double(const Int& x, const Int& y) const = 0;
  virtual bool IsOnCurve(const Int& x, const Int& y) const = 0;
  virtual const CurveParams& Params() const = 0;
  virtual Point ScalarBaseMult(std::span<const uint8_t> k) const = 0;
  virtual Point ScalarMult(const Int& x, const Int& y, std::span<const uint8_t> k) const = 0;
};

// The curve y² = x³ − 3x + b with the given parameters (B must be set). Points
// off the curve given to Add, Double or ScalarMult give (0, 0).
std::unique_ptr<Curve> NewCurve(CurveParams params);

// The NIST curves.
const Curve& P256();
const Curve& P384();
const Curve& P521();

// The uncompressed form 04 || X || Y, each coordinate (BitSize + 7) / 8 bytes.
base::Bytes Marshal(const Curve& curve, const Int& x, const Int& y);
// The point of an uncompressed form when it lies on the curve; none otherwise.
std::optional<Point> Unmarshal(const Curve& curve, std::span<const uint8_t> data);

// A key pair: a random scalar in 1 … N−1 and its base-point multiple.
struct KeyPair {
  Int d;
  Point point;
};
base::Result<KeyPair> GenerateKey(const Curve& curve, entropy::Source& rand);

}  // namespace elliptic
