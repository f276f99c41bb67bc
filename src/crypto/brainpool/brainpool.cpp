/*
 * Computes on the Brainpool r1 curves by carrying points over to the matching t1 curve, letting a
 * general elliptic::Curve do the group operation there, and carrying the result back. The two
 * curves are isomorphic: a constant z links them, and its powers, computed once per curve, are all
 * the mapping needs. The three curves are built together from the hex tables on first use and then
 * shared by all callers.
 */
#include "crypto/brainpool/brainpool.h"

#include <mutex>

namespace brainpool {
namespace {

using bigint::Int;

// Both curves of a pair share p and n, so these appear once. There is no b for r1, because
// membership is tested on the t1 curve; z ties the two base points together.
struct Constants {
  const char* name_t1;
  const char* name_r1;
  int bits;
  const char* p;
  const char* n;
  const char* b_t1;
  const char* gx_t1;
  const char* gy_t1;
  const char* gx_r1;
  const char* gy_r1;
  const char* z;
};

// The initialisers are positional and all the numbers are strings, so two swapped entries would
// still compile. The order is p, n, then b and the base point of t1, then the base point of r1,
// and z.
constexpr Constants k256 = {
    "brainpoolP256t1", "brainpoolP256r1", 256,
    "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
    "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
    "662C61C430D84EA4FE66A7733D0B76B7BF93EBC4AF2F49256AE58101FEE92B04",
    "A3E8EB3CC1CFE7B7732213B23A656149AFA142C47AAFBC2B79A191562E1305F4",
    "2D996C823439C56D7F7B22E14644417E69BCB6DE39D027001DABE8F35B25C9BE",
    "8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262",
    "547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997",
    "3E2D4BD9597B58639AE7AA669CAB9837CF5CF20A2C852D10F655668DFC150EF0",
};

constexpr Constants k384 = {
    "brainpoolP384t1", "brainpoolP384r1", 384,
    "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B412B1DA197FB71123ACD3A729901D1A71874700133107EC53",
    "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7CF3AB6AF6B7FC3103B883202E9046565",
    "7F519EADA7BDA81BD826DBA647910F8C4B9346ED8CCDC64E4B1ABD11756DCE1D2074AA263B88805CED70355A33B471EE",
    "18DE98B02DB9A306F2AFCD7235F72A819B80AB12EBD653172476FECD462AABFFC4FF191B946A5F54D8D0AA2F418808CC",
    "25AB056962D30651A114AFD2755AD336747F93475B7A1FCA3B88F2B6A208CCFE469408584DC2B2912675BF5B9E582928",
    "1D1C64F068CF45FFA2A63A81B7C13F6B8847A3E77EF14FE3DB7FCAFE0CBD10E8E826E03436D646AAEF87B2E247D4AF1E",
    "8ABE1D7520F9C2A45CB1EB8E95CFD55262B70B29FEEC5864E19C054FF99129280E4646217791811142820341263C5315",
    "41DFE8DD399331F7166A66076734A89CD0D2BCDB7D068E44E1F378F41ECBAE97D2D63DBC87BCCDDCCC5DA39E8589291C",
};

constexpr Constants k512 = {
    "brainpoolP512t1", "brainpoolP512r1", 512,
    "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA703308717D4D9B009BC66842AECDA12AE6A380E62881FF2F2D82C68528AA6056583A48F3",
    "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330870553E5C414CA92619418661197FAC10471DB1D381085DDADDB58796829CA90069",
    "7CBBBCF9441CFAB76E1890E46884EAE321F70C0BCB4981527897504BEC3E36A62BCDFA2304976540F6450085F2DAE145C22553B465763689180EA2571867423E",
    "640ECE5C12788717B9C1BA06CBC2A6FEBA85842458C56DDE9DB1758D39C0313D82BA51735CDB3EA499AA77A7D6943A64F7A3F25FE26F06B51BAA2696FA9035DA",
    "5B534BD595F5AF0FA2C892376C84ACE1BB4E3019B71634C01131159CAE03CEE9D9932184BEEF216BD71DF2DADF86A627306ECFF96DBB8BACE198B61E00F8B332",
    "81AEE4BDD82ED9645A21322E9C4C6A9385ED9F70B5D916C1B43B62EEF4D0098EFF3B1F78E2D0D48D50D1687B93B97D5F7C6D5047406A5E688B352209BCB9F822",
    "7DDE385D566332ECC0EABFA9CF7822FDF209F70024A57B1AA000C55B881F8111B2DCDE494A5F485E5BCA4BD88A2763AED1CA2B2FA8F0540678CD1E0F3AD80892",
    "12EE58E6764838B69782136F0F2D3BA06E27695716054092E60A80BEDB212B64E585D90BCE13761F85C3F1D2A64E3BE8FEA2220F01EBA5EEB0F35DBD29D922AB",
};

std::unique_ptr<elliptic::Curve> NewTwisted(const Constants& c) {
  elliptic::CurveParams params;
  params.Name = c.name_t1;
  params.BitSize = c.bits;
  params.P = Int::FromHex(c.p);
  params.N = Int::FromHex(c.n);
  params.B = Int::FromHex(c.b_t1);
  params.Gx = Int::FromHex(c.gx_t1);
  params.Gy = Int::FromHex(c.gy_t1);
  return elliptic::NewCurve(std::move(params));
}

std::unique_ptr<rcurve> NewR1(const Constants& c) {
  std::unique_ptr<elliptic::Curve> twisted = NewTwisted(c);
  elliptic::CurveParams params;
  params.Name = c.name_r1;
  // An isomorphism keeps the field and the group order, so both are taken from the twisted curve.
  // B stays at its default; the membership test of rcurve does not read it.
  params.P = twisted->Params().P;
  params.N = twisted->Params().N;
  params.BitSize = twisted->Params().BitSize;
  params.Gx = Int::FromHex(c.gx_r1);
  params.Gy = Int::FromHex(c.gy_r1);
  // The twisted curve is given away here, so its parameters must have been copied out before this
  // line.
  return std::make_unique<rcurve>(std::move(twisted), std::move(params), Int::FromHex(c.z));
}

struct Curves {
  std::unique_ptr<rcurve> p256, p384, p512;
};

std::once_flag once;
Curves* curves = nullptr;

// Concurrent first callers wait until one of them has built all three curves. The object is never
// deleted, so references to it stay valid even while static objects are being destroyed at exit.
const Curves& All() {
  std::call_once(once, [] {
    curves = new Curves{NewR1(k256), NewR1(k384), NewR1(k512)};
  });
  return *curves;
}

}  // namespace

rcurve::rcurve(std::unique_ptr<elliptic::Curve> twisted, elliptic::CurveParams params, Int z)
    : twisted_(std::move(twisted)), params_(std::move(params)), z_(std::move(z)) {
  // Refers to the member, because the params argument has already been moved from.
  const Int& p = params_.P;
  // Needs a z that is not 0 modulo the prime p; otherwise there is no inverse and the optional
  // dereferenced here would be empty.
  zinv_ = *Int::ModInverse(z_, p);
  z2_ = Int::ModExp(z_, Int(2), p);
  z3_ = Int::ModExp(z_, Int(3), p);
  zinv2_ = Int::ModExp(zinv_, Int(2), p);
  zinv3_ = Int::ModExp(zinv_, Int(3), p);
}

// Maps (x, y) to (x·z², y·z³). This multiplies both sides of y² = x³ + ax + b by z⁶, so the image
// satisfies the same equation with a·z⁴ and b·z⁶. The pair (0, 0) maps to itself.
elliptic::Point rcurve::toTwisted(const Int& x, const Int& y) const {
  return {Int::ModMul(x, z2_, params_.P), Int::ModMul(y, z3_, params_.P)};
}

// Undoes toTwisted. With p = 7 and z = 3, z² is 2 and z⁻² is 4: x = 5 goes to 10 mod 7 = 3, and
// comes back as 12 mod 7 = 5.
elliptic::Point rcurve::fromTwisted(const Int& x, const Int& y) const {
  return {Int::ModMul(x, zinv2_, params_.P), Int::ModMul(y, zinv3_, params_.P)};
}

elliptic::Point rcurve::Add(const Int& x1, const Int& y1, const Int& x2, const Int& y2) const {
  const elliptic::Point a = toTwisted(x1, y1);
  const elliptic::Point b = toTwisted(x2, y2);
  // The mapping respects the group law, so the sum of the images is the image of the sum.
  const elliptic::Point sum = twisted_->Add(a.X, a.Y, b.X, b.Y);
  return fromTwisted(sum.X, sum.Y);
}

elliptic::Point rcurve::Double(const Int& x, const Int& y) const {
  const elliptic::Point a = toTwisted(x, y);
  const elliptic::Point d = twisted_->Double(a.X, a.Y);
  return fromTwisted(d.X, d.Y);
}

// For coordinates below p the mapping is one to one, so a point lies on r1 exactly when its image
// lies on t1.
bool rcurve::IsOnCurve(const Int& x, const Int& y) const {
  const elliptic::Point t = toTwisted(x, y);
  return twisted_->IsOnCurve(t.X, t.Y);
}

elliptic::Point rcurve::ScalarBaseMult(std::span<const uint8_t> k) const {
  // Multiplies the base point of t1, not the one in params_. The result is right for r1 only while
  // the table's r1 base point is the image of the t1 one under fromTwisted, so these entries and z
  // must change together.
  const elliptic::Point t = twisted_->ScalarBaseMult(k);
  return fromTwisted(t.X, t.Y);
}

elliptic::Point rcurve::ScalarMult(const Int& x, const Int& y, std::span<const uint8_t> k) const {
  const elliptic::Point a = toTwisted(x, y);
  // The scalar needs no conversion: k times the image of a point is the image of k times the
  // point.
  const elliptic::Point t = twisted_->ScalarMult(a.X, a.Y, k);
  return fromTwisted(t.X, t.Y);
}

// Each call returns the same object, so callers may keep the reference.
const elliptic::Curve& P256r1() { return *All().p256; }
const elliptic::Curve& P384r1() { return *All().p384; }
const elliptic::Curve& P512r1() { return *All().p512; }

}  // namespace brainpool
