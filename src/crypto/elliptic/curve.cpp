// Curves on the platform's prime-field arithmetic.
#include "crypto/elliptic/curve.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "base/fatal.h"

namespace elliptic {
namespace {

// One BN_CTX per thread, made on the thread's first call and freed when it ends: two threads must
// not use the same scratch context at once, while the curves themselves are shared.
BN_CTX* Ctx() {
  struct Holder {
    BN_CTX* ctx = BN_CTX_new();
    ~Holder() { BN_CTX_free(ctx); }
  };
  thread_local Holder holder;
  return holder.ctx;
}

// Owns one EC_POINT, so early returns free it too; the clearing free also wipes coordinates that
// may come from a secret scalar. Copying is off because two holders would free the same point.
struct PointHolder {
  explicit PointHolder(const EC_GROUP* group) : p(EC_POINT_new(group)) {
    if (p == nullptr) base::Fatal("elliptic: out of memory");
  }
  ~PointHolder() { EC_POINT_clear_free(p); }
  PointHolder(const PointHolder&) = delete;
  PointHolder& operator=(const PointHolder&) = delete;
  EC_POINT* p;
};

// With b nonzero, (0, 0) does not satisfy the curve equation, so the pair is free to stand for
// infinity.
bool IsInfinity(const Int& x, const Int& y) { return x.IsZero() && y.IsZero(); }

// Takes ownership of group. IsOnCurve works from params_ and the point operations from group_, so
// both must describe the same curve, with a = -3.
class OsslCurve : public Curve {
 public:
  OsslCurve(EC_GROUP* group, CurveParams params) : group_(group), params_(std::move(params)) {}
  ~OsslCurve() override { EC_GROUP_free(group_); }

  const CurveParams& Params() const override { return params_; }

  bool IsOnCurve(const Int& x, const Int& y) const override {
    const Int& p = params_.P;
    // Coordinates must already be reduced: y + p has the same square mod p as y, which would give
    // one point two spellings.
    if (x.Sign() < 0 || y.Sign() < 0 || x >= p || y >= p) return false;
    const Int y2 = Int::ModMul(y, y, p);
    const Int x3 = Int::ModMul(Int::ModMul(x, x, p), x, p);
    const Int rhs = (x3 - Int(3) * x + *params_.B) % p;
    return y2 == rhs;
  }

  Point Add(const Int& x1, const Int& y1, const Int& x2, const Int& y2) const override {
    PointHolder a(group_), b(group_), r(group_);
    // The empty Point returned on failure is the same (0, 0) as infinity, so the result alone does
    // not tell a rejected input from P + (-P).
    if (!Load(x1, y1, a.p) || !Load(x2, y2, b.p)) return {};
    if (EC_POINT_add(group_, r.p, a.p, b.p, Ctx()) != 1) return {};
    return Store(r.p);
  }

  Point Double(const Int& x, const Int& y) const override {
    PointHolder a(group_), r(group_);
    if (!Load(x, y, a.p)) return {};
    if (EC_POINT_dbl(group_, r.p, a.p, Ctx()) != 1) return {};
    return Store(r.p);
  }

  Point ScalarBaseMult(std::span<const uint8_t> k) const override {
    Int scalar = Int::FromBytes(k);
    scalar.SetSecret();
    PointHolder r(group_);
    // EC_POINT_mul computes n*G + m*Q. Only the n slot is filled here; ScalarMult fills only Q and
    // m.
    if (EC_POINT_mul(group_, r.p, scalar.get(), nullptr, nullptr, Ctx()) != 1) return {};
    return Store(r.p);
  }

  Point ScalarMult(const Int& x, const Int& y, std::span<const uint8_t> k) const override {
    Int scalar = Int::FromBytes(k);
    scalar.SetSecret();
    PointHolder a(group_), r(group_);
    if (!Load(x, y, a.p)) return {};
    if (EC_POINT_mul(group_, r.p, nullptr, a.p, scalar.get(), Ctx()) != 1) return {};
    return Store(r.p);
  }

 private:
  // False for points off the curve.
  bool Load(const Int& x, const Int& y, EC_POINT* out) const {
    // Infinity is handled first because IsOnCurve would turn (0, 0) down.
    if (IsInfinity(x, y)) return EC_POINT_set_to_infinity(group_, out) == 1;
    if (!IsOnCurve(x, y)) return false;
    return EC_POINT_set_affine_coordinates(group_, out, x.get(), y.get(), Ctx()) == 1;
  }

  Point Store(const EC_POINT* p) const {
    Point out;
    // Infinity has no affine coordinates, and asking OpenSSL for them is an error, so it leaves
    // here as the zero Point.
    if (EC_POINT_is_at_infinity(group_, p) == 1) return out;
    if (EC_POINT_get_affine_coordinates(group_, p, out.X.get(), out.Y.get(), Ctx()) != 1) {
      return Point{};
    }
    return out;
  }

  EC_GROUP* group_;
  CurveParams params_;
};

// Reads the parameters back out of OpenSSL's group, so the two cannot disagree. The coefficient a
// is dropped: IsOnCurve has -3 built in, which holds for the three curves made here.
std::unique_ptr<Curve> Named(int nid, const char* name) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  if (group == nullptr) base::Fatal("elliptic: curve not available");
  CurveParams params;
  Int a, b;
  if (EC_GROUP_get_curve(group, params.P.get(), a.get(), b.get(), Ctx()) != 1 ||
      EC_GROUP_get_order(group, params.N.get(), Ctx()) != 1 ||
      EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), params.Gx.get(),
                                      params.Gy.get(), Ctx()) != 1) {
    base::Fatal("elliptic: reading curve parameters failed");
  }
  params.B = b;
  params.BitSize = EC_GROUP_get_degree(group);
  params.Name = name;
  return std::make_unique<OsslCurve>(group, std::move(params));
}

}  // namespace

std::unique_ptr<Curve> NewCurve(CurveParams params) {
  if (!params.B) base::Fatal("elliptic: a curve needs its coefficient b");
  const Int a = params.P - Int(3);
  EC_GROUP* group = EC_GROUP_new_curve_GFp(params.P.get(), a.get(), params.B->get(), Ctx());
  if (group == nullptr) base::Fatal("elliptic: bad curve parameters");
  EC_POINT* g = EC_POINT_new(group);
  if (g == nullptr ||
      EC_POINT_set_affine_coordinates(group, g, params.Gx.get(), params.Gy.get(), Ctx()) != 1 ||
      EC_GROUP_set_generator(group, g, params.N.get(), nullptr) != 1) {
    base::Fatal("elliptic: bad base point");
  }
  // EC_GROUP_set_generator copied the point, so g can go while the group lives on.
  EC_POINT_free(g);
  return std::make_unique<OsslCurve>(group, std::move(params));
}

const Curve& P256() {
  // Built once, on first use, and released from its unique_ptr so that no destructor runs at exit
  // and references stay valid during shutdown.
  static const Curve* curve = Named(NID_X9_62_prime256v1, "P-256").release();
  return *curve;
}

const Curve& P384() {
  static const Curve* curve = Named(NID_secp384r1, "P-384").release();
  return *curve;
}

const Curve& P521() {
  static const Curve* curve = Named(NID_secp521r1, "P-521").release();
  return *curve;
}

base::Bytes Marshal(const Curve& curve, const Int& x, const Int& y) {
  // Rounds up to whole bytes: P-521 gives (521 + 7) / 8 = 66, so 133 bytes in all.
  const size_t size = (static_cast<size_t>(curve.Params().BitSize) + 7) / 8;
  base::Bytes out(1 + 2 * size, 0);
  out[0] = 4;
  x.FillBytes(std::span<uint8_t>(out).subspan(1, size));
  y.FillBytes(std::span<uint8_t>(out).subspan(1 + size, size));
  return out;
}

std::optional<Point> Unmarshal(const Curve& curve, std::span<const uint8_t> data) {
  const size_t size = (static_cast<size_t>(curve.Params().BitSize) + 7) / 8;
  // The length test comes first because data[0] and the subspans below rely on it.
  if (data.size() != 1 + 2 * size || data[0] != 4) return std::nullopt;
  Point p{Int::FromBytes(data.subspan(1, size)), Int::FromBytes(data.subspan(1 + size, size))};
  const Int& prime = curve.Params().P;
  if (p.X >= prime || p.Y >= prime || !curve.IsOnCurve(p.X, p.Y)) return std::nullopt;
  return p;
}

base::Result<KeyPair> GenerateKey(const Curve& curve, entropy::Source& rand) {
  const Int& n = curve.Params().N;
  while (true) {
    TARN_ASSIGN_OR_RETURN(Int k, Int::RandBelow(rand, n));
    // Zero would make the public point infinity, so it is drawn again, leaving 1 to N-1.
    if (k.IsZero()) continue;
    k.SetSecret();
    // The width is fixed by N, so the length says nothing about leading zeros: on P-256 even a
    // scalar of 5 takes 32 bytes.
    base::Bytes scalar = k.BytesPadded((n.BitLen() + 7) / 8);
    KeyPair pair{k, curve.ScalarBaseMult(scalar)};
    base::SecureWipe(scalar.data(), scalar.size());
    return pair;
  }
}

}  // namespace elliptic
