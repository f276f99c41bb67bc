// The Brainpool r1 curves of RFC 5639. The platform's arithmetic serves only
// curves whose a is −3, so each r1 curve computes on its isomorphic twist t1
// and maps points across with the twist parameter Z.
#pragma once

#include <memory>

#include "crypto/bigint/int.h"
#include "crypto/elliptic/curve.h"

namespace brainpool {

const elliptic::Curve& P256r1();
const elliptic::Curve& P384r1();
const elliptic::Curve& P512r1();

class rcurve : public elliptic::Curve {
 public:
  rcurve(std::unique_ptr<elliptic::Curve> twisted, elliptic::CurveParams params, bigint::Int z);

  elliptic::Point Add(const bigint::Int& x1, const bigint::Int& y1, const bigint::Int& x2,
                      const bigint::Int& y2) const override;
  elliptic::Point Double(const bigint::Int& x, const bigint::Int& y) const override;
  bool IsOnCurve(const bigint::Int& x, const bigint::Int& y) const override;
  const elliptic::CurveParams& Params() const override { return params_; }
  elliptic::Point ScalarBaseMult(std::span<const uint8_t> k) const override;
  elliptic::Point ScalarMult(const bigint::Int& x, const bigint::Int& y,
                             std::span<const uint8_t> k) const override;

  const elliptic::Curve& twisted() const { return *twisted_; }
  elliptic::Point toTwisted(const bigint::Int& x, const bigint::Int& y) const;
  elliptic::Point fromTwisted(const bigint::Int& x, const bigint::Int& y) const;

 private:
  std::unique_ptr<elliptic::Curve> twisted_;
  elliptic::CurveParams params_;
  bigint::Int z_, zinv_, z2_, z3_, zinv2_, zinv3_;
};

}  // namespace brainpool
