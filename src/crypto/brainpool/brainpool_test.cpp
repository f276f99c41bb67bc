/*
 * Checks the three r1 curves against the groups that OpenSSL builds for the same curve
 * identifiers. Each table-driven test walks the case list and compares parameters, scalar
 * multiples, sums or doublings with values from OracleBaseMult, or checks a property such as the
 * twist mapping or curve membership. The last test asks for two curves from separate threads.
 */
#include "crypto/brainpool/brainpool.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <thread>

namespace brainpool {
namespace {

using bigint::Int;

struct Case {
  const elliptic::Curve& (*curve)();
  int nid;
  const char* name;
};

const Case kCases[] = {
    {P256r1, NID_brainpoolP256r1, "brainpoolP256r1"},
    {P384r1, NID_brainpoolP384r1, "brainpoolP384r1"},
    {P512r1, NID_brainpoolP512r1, "brainpoolP512r1"},
};

// The twist mappings exist only on rcurve, so the generic reference is cast down. A curve of
// another type would make the reference cast throw std::bad_cast.
const rcurve& R(const Case& c) { return dynamic_cast<const rcurve&>(c.curve()); }

// k·G on the r1 curve by the platform's own Brainpool group.
elliptic::Point OracleBaseMult(int nid, const Int& k) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  EC_POINT* p = EC_POINT_new(group);
  elliptic::Point out;
  // With no extra point or second scalar passed, EC_POINT_mul computes k times the group's own
  // generator.
  EXPECT_EQ(EC_POINT_mul(group, p, k.get(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EC_POINT_get_affine_coordinates(group, p, out.X.get(), out.Y.get(), nullptr), 1);
  EC_POINT_free(p);
  EC_GROUP_free(group);
  return out;
}

TEST(BrainpoolTest, ParametersMatchThePlatformsCurves) {
  for (const Case& c : kCases) {
    const elliptic::CurveParams& params = c.curve().Params();
    EXPECT_EQ(params.Name, c.name);
    EXPECT_FALSE(params.B.has_value());
    EC_GROUP* group = EC_GROUP_new_by_curve_name(c.nid);
    Int p, a, b, n;
    EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr);
    EC_GROUP_get_order(group, n.get(), nullptr);
    EXPECT_EQ(params.P, p) << c.name;
    EXPECT_EQ(params.N, n) << c.name;
    EXPECT_EQ(params.BitSize, EC_GROUP_get_degree(group));
    // Multiplying by 1 yields the generator itself, so the oracle also supplies the expected Gx
    // and Gy.
    const elliptic::Point g = OracleBaseMult(c.nid, Int(1));
    EXPECT_EQ(params.Gx, g.X) << c.name;
    EXPECT_EQ(params.Gy, g.Y) << c.name;
    EC_GROUP_free(group);
  }
}

TEST(BrainpoolTest, TwistMapsTheBasePoints) {
  for (const Case& c : kCases) {
    const rcurve& r = R(c);
    // The generators must correspond: otherwise k·G computed on the twist would map back to a
    // multiple of a different point.
    const elliptic::Point t = r.toTwisted(r.Params().Gx, r.Params().Gy);
    EXPECT_EQ(t.X, r.twisted().Params().Gx) << c.name;
    EXPECT_EQ(t.Y, r.twisted().Params().Gy) << c.name;
    const elliptic::Point back = r.fromTwisted(t.X, t.Y);
    EXPECT_EQ(back.X, r.Params().Gx);
  }
}

TEST(BrainpoolTest, ScalarBaseMultEdges) {
  for (const Case& c : kCases) {
    const elliptic::Curve& curve = c.curve();
    const elliptic::Point one = curve.ScalarBaseMult(Int(1).Bytes());
    EXPECT_EQ(one.X, curve.Params().Gx);
    EXPECT_EQ(one.Y, curve.Params().Gy);
    // N is the order of G, so N·G is the point at infinity, written here as (0, 0).
    const elliptic::Point n = curve.ScalarBaseMult(curve.Params().N.Bytes());
    EXPECT_TRUE(n.X.IsZero() && n.Y.IsZero()) << c.name;
  }
}

TEST(BrainpoolTest, OperationsAgreeWithThePlatform) {
  for (const Case& c : kCases) {
    const elliptic::Curve& curve = c.curve();
    // Forty bytes make a 320-bit number: the reduction changes it for the 256-bit curve and leaves
    // it as it is for the two larger ones.
    const Int k = Int::FromBytes(std::vector<uint8_t>(40, 0x5c)) % curve.Params().N;
    const elliptic::Point expected = OracleBaseMult(c.nid, k);
    const elliptic::Point base = curve.ScalarBaseMult(k.Bytes());
    EXPECT_EQ(base.X, expected.X) << c.name;
    EXPECT_EQ(base.Y, expected.Y) << c.name;
    const elliptic::Point g = curve.ScalarMult(curve.Params().Gx, curve.Params().Gy, k.Bytes());
    EXPECT_EQ(g.X, expected.X);
    // k·G + G = (k + 1)·G, and G + G = 2·G.
    const elliptic::Point sum = curve.Add(base.X, base.Y, curve.Params().Gx, curve.Params().Gy);
    EXPECT_EQ(sum.X, OracleBaseMult(c.nid, k + Int(1)).X);
    const elliptic::Point twice = curve.Double(curve.Params().Gx, curve.Params().Gy);
    EXPECT_EQ(twice.X, OracleBaseMult(c.nid, Int(2)).X);
  }
}

TEST(BrainpoolTest, IsOnCurve) {
  for (const Case& c : kCases) {
    const elliptic::CurveParams& params = c.curve().Params();
    EXPECT_TRUE(c.curve().IsOnCurve(params.Gx, params.Gy));
    // For a given x only y and P − y satisfy the curve equation, so moving y by one leaves the
    // curve.
    EXPECT_FALSE(c.curve().IsOnCurve(params.Gx, params.Gy + Int(1)));
  }
}

TEST(BrainpoolTest, FirstUseFromTwoThreads) {
  const elliptic::Curve* a = nullptr;
  const elliptic::Curve* b = nullptr;
  // Each thread writes its own pointer, and the joins order those writes before the reads below.
  std::thread t1([&] { a = &P256r1(); });
  std::thread t2([&] { b = &P512r1(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a->Params().Name, "brainpoolP256r1");
  EXPECT_EQ(b->Params().Name, "brainpoolP512r1");
  EXPECT_TRUE(b->IsOnCurve(b->Params().Gx, b->Params().Gy));
}

}  // namespace
}  // namespace brainpool
