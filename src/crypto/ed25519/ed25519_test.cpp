/*
 * Checks key generation, signing and verification through the public functions, against fixed
 * vectors and on rules such as length checks and error passing. The tests share no state: keys
 * come from fixed seeds by way of KeyFromSeed, or from sources that a test sets up to count reads,
 * fail or run dry. A wrong signature length is expected to give false, whereas a wrong key length
 * is expected to end the process, so those cases are death tests.
 */
#include "crypto/ed25519/ed25519.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/nullable.h"
#include "crypto/ed25519/testing/hex.h"
#include "crypto/ed25519/testing/oracles.h"
#include "crypto/entropy/testing/fixed_source.h"

namespace ed25519 {
namespace {

using entropy::testing::FailingSource;
using entropy::testing::FixedSource;
using testing::Hex;

// GenerateKey takes the seed straight from its source, so a source holding these bytes makes it
// derive the pair of a chosen seed. The seed must hold 32 bytes; with fewer, GenerateKey fails and
// the test is marked as failed here.
KeyPair KeyFromSeed(std::span<const uint8_t> seed) {
  FixedSource source(seed);
  base::Result<KeyPair> pair = GenerateKey(&source);
  if (!pair.ok()) ADD_FAILURE() << pair.error().Message();
  return std::move(pair).value();
}

// RFC 8032, section 7.1.
struct Vector {
  // The 32-byte seed in hex, not the 64-byte private key that PrivateKey holds.
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

const Vector kRfcVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, Rfc8032Vectors) {
  for (const Vector& v : kRfcVectors) {
    const KeyPair pair = KeyFromSeed(Hex(v.secret));
    EXPECT_EQ(pair.public_key, PublicKey(Hex(v.public_key)));
    // The stored key is the seed followed by the public key, so joining the two hex strings gives
    // the expected 64 bytes.
    EXPECT_THAT(pair.private_key.bytes(), ::testing::ElementsAreArray(Hex(std::string(v.secret) + v.public_key)));
    const base::Bytes signature = Sign(pair.private_key, Hex(v.message));
    EXPECT_EQ(std::vector<uint8_t>(signature.begin(), signature.end()), Hex(v.signature));
    EXPECT_TRUE(Verify(pair.public_key, Hex(v.message), signature));
  }
}

TEST(Ed25519Test, SignsAndVerifiesAnyMessage) {
  const KeyPair pair = KeyFromSeed(std::vector<uint8_t>(32, 9));
  // Ed25519 hashes the 32-byte R and the 32-byte A ahead of the message, and SHA-512 works in
  // 128-byte blocks: a 63-byte message brings that input to 127 bytes, and a 64-byte one fills the
  // first block exactly. Size 0 covers a message with no data.
  for (size_t size : {0, 1, 63, 64, 200, 5000}) {
    std::vector<uint8_t> message(size);
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 7);
    const base::Bytes signature = Sign(pair.private_key, message);
    ASSERT_EQ(signature.size(), kSignatureSize);
    EXPECT_EQ(Sign(pair.private_key, message), signature) << "signing is deterministic";
    EXPECT_TRUE(Verify(pair.public_key, message, signature));
    // The longer message differs just by a trailing zero, which must count: for size 0 it is the
    // difference between no message and a single zero byte.
    message.push_back(0);
    EXPECT_FALSE(Verify(pair.public_key, message, signature));
  }
}

TEST(Ed25519Test, WrongSignatureLengthIsFalse) {
  const KeyPair pair = KeyFromSeed(std::vector<uint8_t>(32, 1));
  const auto message = base::AsBytes("message");
  base::Bytes signature = Sign(pair.private_key, message);
  base::Bytes longer = signature;
  longer.push_back(0);
  EXPECT_FALSE(Verify(pair.public_key, message, longer));
  // The extra byte went to the copy, so this takes the signature from 64 bytes to 63.
  signature.pop_back();
  EXPECT_FALSE(Verify(pair.public_key, message, signature));
  EXPECT_FALSE(Verify(pair.public_key, message, {}));
}

TEST(Ed25519Test, GenerateKeyReadsExactlyTheSeed) {
  // Sixteen bytes more than a seed needs, with distinct values 100 to 147, so reading too far
  // shows in consumed() and a misplaced byte shows in the comparisons.
  std::vector<uint8_t> bytes(48);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(100 + i);
  FixedSource first(bytes, 5);  // short reads are joined up
  base::Result<KeyPair> a = GenerateKey(&first);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(first.consumed(), kSeedSize);
  FixedSource second(bytes);
  base::Result<KeyPair> b = GenerateKey(&second);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(second.consumed(), kSeedSize);
  EXPECT_EQ(a->public_key, b->public_key);
  EXPECT_TRUE(a->private_key == b->private_key);
  EXPECT_THAT(a->private_key.bytes().first(32),
              ::testing::ElementsAreArray(std::span(bytes).first(32)));
  EXPECT_THAT(a->private_key.bytes().subspan(32),
              ::testing::ElementsAreArray(a->public_key.bytes()));
}

TEST(Ed25519Test, GenerateKeyFailsWithItsSource) {
  // One byte short of a seed. A source that ends partway gives a different error from one that is
  // empty at the start, the next case, where the plain end of stream comes back.
  FixedSource short_source(std::vector<uint8_t>(31, 1));
  base::Result<KeyPair> pair = GenerateKey(&short_source);
  EXPECT_FALSE(pair.ok());
  EXPECT_FALSE(pair.has_value());
  EXPECT_EQ(pair.error().Message(), "unexpected EOF");

  FixedSource empty(std::vector<uint8_t>{});
  pair = GenerateKey(&empty);
  EXPECT_EQ(pair.error(), base::EndOfStream());
  EXPECT_FALSE(pair.has_value());

  const base::Error broken = base::NewError("device gone");
  FailingSource failing(broken);
  // The source's own error must come back, so it is compared as an error object and not by its
  // text.
  pair = GenerateKey(&failing);
  EXPECT_EQ(pair.error(), broken);
  EXPECT_FALSE(pair.has_value());
}

// The system's bytes can't be predicted, so the test asks that two keys differ, which fails by
// chance about once in 2^256 runs.
TEST(Ed25519Test, GenerateKeyWithoutSourceUsesTheSystem) {
  base::Result<KeyPair> a = GenerateKey(nullptr);
  base::Result<KeyPair> b = GenerateKey(nullptr);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->public_key, b->public_key);
  const auto message = base::AsBytes("fresh");
  EXPECT_TRUE(Verify(a->public_key, message, Sign(a->private_key, message)));
}

// The signed hash takes the key's second half as stored, not the public key
// of its seed, so a key with a foreign second half signs what nobody verifies.
TEST(Ed25519Test, SignHashesTheStoredPublicHalf) {
  const KeyPair pair = KeyFromSeed(std::vector<uint8_t>(32, 3));
  const KeyPair other = KeyFromSeed(std::vector<uint8_t>(32, 4));
  std::vector<uint8_t> mixed(pair.private_key.bytes().begin(), pair.private_key.bytes().end());
  // Bytes 0 to 31 stay the seed of pair; bytes 32 to 63 become the public key of other.
  std::copy(other.public_key.bytes().begin(), other.public_key.bytes().end(), mixed.begin() + 32);
  const PrivateKey tampered(mixed);

  const auto message = base::AsBytes("message");
  const base::Bytes good = Sign(pair.private_key, message);
  const base::Bytes bad = Sign(tampered, message);
  // R depends on the seed and the message alone, so the first 32 bytes agree. S also depends on
  // the hash of R, the public half and the message, so the swapped half changes it.
  EXPECT_TRUE(std::equal(good.begin(), good.begin() + 32, bad.begin())) << "same nonce, same R";
  EXPECT_NE(good, bad);
  // Under pair's key the verifier hashes a different public half from the one signed. Under
  // other's key the hash matches, but S was made with the secret scalar of pair.
  EXPECT_FALSE(Verify(pair.public_key, message, bad));
  EXPECT_FALSE(Verify(other.public_key, message, bad));
  // libsodium's secret keys share the layout, and it signs them the same way.
  EXPECT_TRUE(std::ranges::equal(
      bad, testing::Sodium::Sign(std::span<const uint8_t, 64>(mixed.data(), 64), message)));
}

TEST(Ed25519Test, PrivateKeyPrintsAsPlaceholder) {
  const KeyPair pair = KeyFromSeed(std::vector<uint8_t>(32, 0xab));
  EXPECT_EQ(base::Format("%v", pair.private_key), "ed25519.PrivateKey{...}");
}

TEST(Ed25519Test, PrivateKeyAsSigner) {
  const KeyPair pair = KeyFromSeed(std::vector<uint8_t>(32, 5));
  const signer::Signer& key = pair.private_key;
  const std::any public_key = key.Public();
  // std::any_cast to a value throws on another type, so the type is asserted first; it must be
  // PublicKey itself, not a pointer to one.
  ASSERT_EQ(public_key.type(), typeid(PublicKey));
  EXPECT_EQ(std::any_cast<PublicKey>(public_key), pair.public_key);

  const auto message = base::AsBytes("message");
  const base::Bytes expected = Sign(pair.private_key, message);
  // A read from this source would give an error, so an ok result equal to the expected signature
  // shows that rand goes unused.
  FailingSource unusable(base::NewError("never read"));
  for (entropy::Source* rand : {static_cast<entropy::Source*>(nullptr),
                                static_cast<entropy::Source*>(&unusable)}) {
    base::Result<base::Bytes> signature = key.Sign(rand, message, signer::Opts{});
    ASSERT_TRUE(signature.ok()) << signature.error().Message();
    EXPECT_EQ(*signature, expected);
  }

  // The refusal rests on the hash named in opts: the message is the same 7 bytes that were signed
  // above.
  for (signer::Hash hash : {signer::Hash::kSHA512, signer::Hash::kSHA256, signer::Hash::kSHA1}) {
    base::Result<base::Bytes> signature = key.Sign(nullptr, message, signer::Opts{hash});
    EXPECT_TRUE(base::isType<HashedMessageError>(signature.error()));
    EXPECT_EQ(signature.error().Message(), "ed25519: cannot sign hashed message");
    EXPECT_FALSE(signature.has_value());
  }
}

using Ed25519DeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process and searches what that prints to stderr. The
// newline in the pattern ends the number, so a length of 630 would not pass for 63.
TEST_F(Ed25519DeathTest, SignStopsOnPrivateKeyLength) {
  const auto message = base::AsBytes("message");
  EXPECT_DEATH(Sign(PrivateKey(std::vector<uint8_t>(63)), message),
               "ed25519: bad private key length: 63\n");
  EXPECT_DEATH(Sign(PrivateKey(std::vector<uint8_t>(65)), message),
               "ed25519: bad private key length: 65\n");
  EXPECT_DEATH(Sign(PrivateKey(), message), "ed25519: bad private key length: 0\n");
  // 32 bytes is the size of a bare seed. The member Sign must stop with the same message as the
  // free function.
  const PrivateKey short_key(std::vector<uint8_t>(32));
  EXPECT_DEATH(short_key.Sign(nullptr, message, signer::Opts{}),
               "ed25519: bad private key length: 32\n");
}

// The public half is bytes 32 to 63, so a 40-byte key would hold just 8 of the 32 bytes to copy.
TEST_F(Ed25519DeathTest, PublicStopsOnPrivateKeyLength) {
  EXPECT_DEATH(PrivateKey(std::vector<uint8_t>(40)).Public(),
               "ed25519: bad private key length: 40\n");
}

TEST_F(Ed25519DeathTest, VerifyStopsOnPublicKeyLengthBeforeLookingAtTheSignature) {
  const auto message = base::AsBytes("message");
  const KeyPair pair = KeyFromSeed(std::vector<uint8_t>(32, 6));
  const base::Bytes signature = Sign(pair.private_key, message);
  std::vector<uint8_t> longer(pair.public_key.bytes().begin(), pair.public_key.bytes().end());
  longer.push_back(0);
  // longer has 33 bytes by now, so leaving out its last 2 gives 31.
  const std::vector<uint8_t> shorter(longer.begin(), longer.end() - 2);
  EXPECT_DEATH(Verify(PublicKey(shorter), message, signature),
               "ed25519: bad public key length: 31\n");
  EXPECT_DEATH(Verify(PublicKey(longer), message, signature),
               "ed25519: bad public key length: 33\n");
  // Both lengths are wrong here. A 63-byte signature alone would give false, so the process ending
  // shows that the key is checked first.
  EXPECT_DEATH(Verify(PublicKey(longer), message, std::vector<uint8_t>(63)),
               "ed25519: bad public key length: 33\n");
  EXPECT_DEATH(Verify(PublicKey(), message, {}), "ed25519: bad public key length: 0\n");
}

}  // namespace
}  // namespace ed25519
