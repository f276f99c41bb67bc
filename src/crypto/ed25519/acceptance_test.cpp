// Where Verify parts from libsodium and OpenSSL. S is only checked for its top
// bits, where both libraries demand S < L. Every public key that decodes is
// used: the identity, points of small order and non-canonical encodings, all of
// which libsodium refuses and OpenSSL takes as Verify does. The challenge hash
// covers the public key's bytes exactly as passed, as OpenSSL's does.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/testing/oracles.h"
#include "crypto/edwards25519/group_element.h"
#include "crypto/edwards25519/scalar_mult.h"
#include "crypto/entropy/testing/fixed_source.h"

namespace ed25519 {
namespace {

using Bytes32 = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

// The group order L, little-endian.
constexpr Bytes32 kL = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The identity (x = 0, y = 1) in its canonical encoding and two others.
constexpr Bytes32 kIdentity = {1};
constexpr Bytes32 kIdentitySignBit = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
constexpr Bytes32 kIdentityPPlus1 = {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// A point of order 4, (sqrt(-1), 0): y = 0 canonically, and y = p.
constexpr Bytes32 kOrder4 = {};
constexpr Bytes32 kOrder4NonCanonical = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// Little-endian a + b; both below 2^255.
Bytes32 Add(const Bytes32& a, const Bytes32& b) {
  Bytes32 sum;
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    carry += unsigned{a[i]} + b[i];
    sum[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  return sum;
}

Bytes32 S(const Signature& sig) {
  Bytes32 s;
  std::copy(sig.begin() + 32, sig.end(), s.begin());
  return s;
}

Signature WithS(const Signature& sig, const Bytes32& s) {
  Signature out = sig;
  std::copy(s.begin(), s.end(), out.begin() + 32);
  return out;
}

Bytes32 Encode(const edwards25519::ExtendedGroupElement& p) {
  Bytes32 s;
  p.ToBytes(s);
  return s;
}

// (encoding of S*B, S): valid under any key k*A leaves alone (A the identity,
// or of small order with k a multiple of its order).
Signature BaseOnlySignature(const Bytes32& s) {
  edwards25519::ExtendedGroupElement R;
  edwards25519::GeScalarMultBase(R, s);
  Signature sig;
  const Bytes32 r = Encode(R);
  std::copy(r.begin(), r.end(), sig.begin());
  std::copy(s.begin(), s.end(), sig.begin() + 32);
  return sig;
}

constexpr Bytes32 kSomeS = {0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f, 0x11, 0x22, 0x33,
                            0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
                            0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

struct Verdicts {
  bool ours, sodium, openssl;
  friend bool operator==(const Verdicts&, const Verdicts&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Verdicts& v) {
    return out << "{ours " << v.ours << ", libsodium " << v.sodium << ", OpenSSL " << v.openssl
               << "}";
  }
};

Verdicts VerifyAll(const Bytes32& public_key, std::span<const uint8_t> message,
                   const Signature& sig) {
  return {Verify(PublicKey(public_key), message, sig),
          testing::Sodium::Verify(public_key, message, sig),
          testing::OpenSsl::Verify(public_key, message, sig)};
}

struct Signed {
  Bytes32 public_key;
  Signature signature;
};

Signed SignedMessage(std::span<const uint8_t> message) {
  const std::vector<uint8_t> seed(32, 0x5a);
  entropy::testing::FixedSource source(seed);
  KeyPair pair = std::move(GenerateKey(&source)).value();
  Signed out;
  std::copy(pair.public_key.bytes().begin(), pair.public_key.bytes().end(), out.public_key.begin());
  const base::Bytes sig = Sign(pair.private_key, message);
  std::copy(sig.begin(), sig.end(), out.signature.begin());
  return out;
}

const auto kMessage = base::AsBytes("a revision to trust");

TEST(AcceptanceTest, SPlusLIsAcceptedWhileBelow2To253) {
  const Signed s = SignedMessage(kMessage);
  ASSERT_EQ(VerifyAll(s.public_key, kMessage, s.signature), (Verdicts{true, true, true}));
  const Bytes32 s_plus_l = Add(S(s.signature), kL);
  ASSERT_LT(s_plus_l[31], 32);
  EXPECT_EQ(VerifyAll(s.public_key, kMessage, WithS(s.signature, s_plus_l)),
            (Verdicts{true, false, false}));
}

TEST(AcceptanceTest, SFrom2To253IsRejectedThoughEqualModuloL) {
  const Signed s = SignedMessage(kMessage);
  const Bytes32 s_plus_2l = Add(Add(S(s.signature), kL), kL);
  ASSERT_GE(s_plus_2l[31], 32);
  EXPECT_EQ(VerifyAll(s.public_key, kMessage, WithS(s.signature, s_plus_2l)),
            (Verdicts{false, false, false}));
  // With the identity as key, S + 2L names the same point S*B: only the top
  // bits decide.
  const Signature base_only = BaseOnlySignature(kSomeS);
  ASSERT_TRUE(Verify(PublicKey(kIdentity), kMessage, base_only));
  EXPECT_FALSE(Verify(PublicKey(kIdentity), kMessage,
                      WithS(base_only, Add(Add(kSomeS, kL), kL))));
  for (uint8_t top : {0x20, 0x40, 0x80}) {
    Signature sig = base_only;
    sig[63] |= top;
    EXPECT_FALSE(Verify(PublicKey(kIdentity), kMessage, sig)) << int{top};
  }
}

TEST(AcceptanceTest, IdentityPublicKeyIsAccepted) {
  EXPECT_EQ(VerifyAll(kIdentity, kMessage, BaseOnlySignature(kSomeS)),
            (Verdicts{true, false, true}));
}

TEST(AcceptanceTest, IdentityWithSignBitIsAccepted) {
  EXPECT_EQ(VerifyAll(kIdentitySignBit, kMessage, BaseOnlySignature(kSomeS)),
            (Verdicts{true, false, true}));
}

TEST(AcceptanceTest, NonCanonicalIdentityIsAccepted) {
  EXPECT_EQ(VerifyAll(kIdentityPPlus1, kMessage, BaseOnlySignature(kSomeS)),
            (Verdicts{true, false, true}));
}

// A point of order 4 as key: k*A vanishes when k is a multiple of 4.
TEST(AcceptanceTest, SmallOrderPublicKeyIsUsed) {
  const Signature sig = BaseOnlySignature(kSomeS);
  int accepted = 0;
  for (int i = 0; i < 64; ++i) {
    const std::string message = "message " + std::to_string(i);
    const Verdicts v = VerifyAll(kOrder4, base::AsBytes(message), sig);
    EXPECT_FALSE(v.sodium) << message;
    EXPECT_EQ(v.openssl, v.ours) << message;
    accepted += v.ours;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 64);
}

// The two encodings of one point give different challenge hashes, so one
// signature can pass under one encoding and fail under the other.
TEST(AcceptanceTest, HashCoversThePublicKeyBytesAsPassed) {
  edwards25519::ExtendedGroupElement a, b;
  ASSERT_TRUE(a.FromBytes(kOrder4));
  ASSERT_TRUE(b.FromBytes(kOrder4NonCanonical));
  ASSERT_EQ(Encode(a), Encode(b)) << "one point";

  const Signature sig = BaseOnlySignature(kSomeS);
  int differ = 0;
  for (int i = 0; i < 64; ++i) {
    const std::string message = "message " + std::to_string(i);
    const bool canonical = Verify(PublicKey(kOrder4), base::AsBytes(message), sig);
    const bool non_canonical = Verify(PublicKey(kOrder4NonCanonical), base::AsBytes(message), sig);
    if (canonical != non_canonical) ++differ;
    if (non_canonical && !canonical) {
      EXPECT_EQ(VerifyAll(kOrder4NonCanonical, base::AsBytes(message), sig),
                (Verdicts{true, false, true}));
      EXPECT_EQ(VerifyAll(kOrder4, base::AsBytes(message), sig), (Verdicts{false, false, false}));
    }
  }
  EXPECT_GT(differ, 0);
}

TEST(AcceptanceTest, NonCanonicalREncodingIsRejected) {
  // With the identity as key and S = 0, R' is the identity.
  const Bytes32 zero{};
  Signature sig = BaseOnlySignature(zero);
  ASSERT_TRUE(std::equal(kIdentity.begin(), kIdentity.end(), sig.begin()));
  EXPECT_TRUE(Verify(PublicKey(kIdentity), kMessage, sig));
  for (const Bytes32& r : {kIdentitySignBit, kIdentityPPlus1}) {
    std::copy(r.begin(), r.end(), sig.begin());
    EXPECT_EQ(VerifyAll(kIdentity, kMessage, sig), (Verdicts{false, false, false}));
  }
}

TEST(AcceptanceTest, PublicKeyOffTheCurveIsRejected) {
  Bytes32 off_curve = {2};  // y = 2 has no x
  edwards25519::ExtendedGroupElement p;
  ASSERT_FALSE(p.FromBytes(off_curve));
  const Signed s = SignedMessage(kMessage);
  EXPECT_EQ(VerifyAll(off_curve, kMessage, s.signature), (Verdicts{false, false, false}));
}

}  // namespace
}  // namespace ed25519
