/*
 * Checks the key derivation and the digests against published vectors, and the two kinds of sealed
 * box by round trips. Each sealing test also opens with something changed, such as a key, the
 * nonce, a byte or the length, and expects an empty optional. The in-place seal has no vectors of
 * its own and is compared with SecretBoxSeal instead.
 */
#include "crypto/nacl/nacl.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/format.h"

namespace nacl {
namespace {

// Reads two hex digits per byte, so "77076d..." gives 0x77, 0x07, 0x6d. The text must hold 64
// digits: a shorter one makes substr or stoi throw, which for the constants below happens before
// any test runs.
std::array<uint8_t, 32> Key32(std::string_view hex) {
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

std::string Hex(std::span<const uint8_t> b) { return base::Format("%x", base::Bytes(b)); }

// X25519 test vectors of RFC 7748, section 6.1.
const auto kAlicePrivate = Key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const auto kBobPrivate = Key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");

TEST(NaclTest, PublicKeyOfMatchesTheKnownVectors) {
  EXPECT_EQ(Hex(PublicKeyOf(kAlicePrivate)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(Hex(PublicKeyOf(kBobPrivate)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

TEST(NaclTest, DigestsMatchTheKnownVectors) {
  EXPECT_EQ(Hex(Sha256(base::AsBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2.
  EXPECT_EQ(Hex(HmacSha256(base::AsBytes("Jefe"), base::AsBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(NaclTest, SecretBoxRoundTripsAndRefusesAnythingElse) {
  std::array<uint8_t, 32> key{}, other{};
  key.fill(7);
  other.fill(8);
  std::array<uint8_t, 24> nonce{}, other_nonce{};
  nonce.fill(1);
  other_nonce.fill(2);
  for (std::string message : {std::string(), std::string("hello"), std::string(1000, 'x')}) {
    base::Bytes sealed = SecretBoxSeal(base::AsBytes(message), nonce, key);
    ASSERT_EQ(sealed.size(), message.size() + kOverhead);
    auto opened = SecretBoxOpen(sealed, nonce, key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->str(), message);
    EXPECT_FALSE(SecretBoxOpen(sealed, nonce, other).has_value());
    EXPECT_FALSE(SecretBoxOpen(sealed, other_nonce, key).has_value());
    // For the empty message the sealed bytes are the authenticator alone, so this flips a bit of
    // the authenticator; for the longer messages it flips one of the ciphertext.
    sealed[sealed.size() - 1] ^= 1;
    EXPECT_FALSE(SecretBoxOpen(sealed, nonce, key).has_value());
  }
  // Lengths below kOverhead, which must be turned away before the opener subtracts 16 from them.
  for (size_t n : {0, 1, 15}) {
    EXPECT_FALSE(SecretBoxOpen(base::Bytes(n, 0), nonce, key).has_value()) << n;
  }
}

TEST(NaclTest, SealingInPlaceMakesTheSameBox) {
  std::array<uint8_t, 32> key{};
  key.fill(7);
  std::array<uint8_t, 24> nonce{};
  nonce.fill(1);
  // XSalsa20 makes its key stream in blocks of 64 bytes, so the sizes lie on both sides of one
  // block, with an empty message and one of many blocks besides.
  for (size_t n : {0, 1, 63, 64, 65, 4100}) {
    base::Bytes message(n, 0);
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>(i * 31 + 5);
    // The filler shows that whatever stood in the authenticator's place does not affect the seal.
    base::Bytes box(kOverhead, 0xee);
    box.Append(message.span());
    SecretBoxSealInPlace(std::span<uint8_t>(box.data(), box.size()), nonce, key);
    EXPECT_EQ(Hex(box), Hex(SecretBoxSeal(message, nonce, key))) << n;
  }
}

TEST(NaclTest, BoxOpensOnlyBetweenTheTwoKeyPairs) {
  const auto alice_public = PublicKeyOf(kAlicePrivate);
  const auto bob_public = PublicKeyOf(kBobPrivate);
  std::array<uint8_t, 24> nonce{};
  nonce.fill(9);
  auto sealed = BoxSeal(base::AsBytes("to bob"), nonce, bob_public, kAlicePrivate);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  EXPECT_EQ(sealed->size(), 6 + kOverhead);
  // The opener passes the sender's public key and its own private key, the mirror image of the
  // call that sealed.
  auto opened = BoxOpen(*sealed, nonce, alice_public, kBobPrivate);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->str(), "to bob");
  // The agreement is symmetric, so the sender can open it too, but nobody else.
  EXPECT_TRUE(BoxOpen(*sealed, nonce, bob_public, kAlicePrivate).has_value());
  std::array<uint8_t, 32> eve{};
  eve.fill(3);
  // A third key pair fails in either role, as the receiver here and as the supposed sender on the
  // next line.
  EXPECT_FALSE(BoxOpen(*sealed, nonce, alice_public, eve).has_value());
  EXPECT_FALSE(BoxOpen(*sealed, nonce, PublicKeyOf(eve), kBobPrivate).has_value());
  EXPECT_FALSE(BoxOpen(base::Bytes(15, 0), nonce, alice_public, kBobPrivate).has_value());
}

TEST(NaclTest, BoxRefusesAPublicKeyOfSmallOrder) {
  std::array<uint8_t, 32> zero{};
  std::array<uint8_t, 24> nonce{};
  auto sealed = BoxSeal(base::AsBytes("x"), nonce, zero, kAlicePrivate);
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().Message(), "box: the public key is of small order");
  // The 32 bytes are enough to get past the length check, so the refusal comes from libsodium.
  // BoxOpen shows it as an empty optional where BoxSeal gives an error.
  EXPECT_FALSE(BoxOpen(base::Bytes(32, 0), nonce, zero, kAlicePrivate).has_value());
}

}  // namespace
}  // namespace nacl
