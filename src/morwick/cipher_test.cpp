/*
 * Checks the passphrase cipher against other implementations of the same algorithms and against
 * its own round trips. Derived keys are compared with libsodium's scrypt, and a ciphertext is cut
 * apart at fixed offsets so that OpenSSL can recompute one MAC and undo the AES layer. The
 * remaining layers are peeled with the functions from layers.h, which have known answers of their
 * own here. Bad input is then told apart by error type or message, and a scrubbed cipher must hand
 * out zeros.
 */
#include "morwick/cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "morwick/errors.h"
#include "morwick/layers.h"

namespace morwick {
namespace {

// N is 1024 instead of 32768, so each derivation costs a thirty-second of the real one. Ciphers
// made at different costs derive different keys and cannot read each other's output.
constexpr ScryptParams kFast = {1024, 8, 1};

// Gives consecutive byte values from the seed on, wrapping past 255, so tests with different seeds
// use different salts. Salt(1) is 01, 02 and so on up to 10 in hex.
base::Bytes Salt(uint8_t seed) {
  base::Bytes s(SaltLen, 0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(seed + i);
  return s;
}

// A null salt gives a cipher that has none yet: it makes one when encrypting, or works with the
// one in the ciphertext when decrypting.
std::unique_ptr<Cipher> Make(std::string_view pass, const base::Bytes& salt, ScryptParams cost = kFast) {
  auto c = NewCipherWithCost(base::AsBytes(pass), salt, cost);
  EXPECT_TRUE(c.ok()) << c.error().Message();
  return std::move(c).value();
}

std::string Hex(std::span<const uint8_t> b) {
  std::string s;
  char buf[3];
  for (uint8_t c : b) {
    snprintf(buf, sizeof(buf), "%02x", c);
    s += buf;
  }
  return s;
}

TEST(MorwickLayers, KnownAnswers) {
  std::array<uint8_t, 32> zero_key{};
  std::array<uint8_t, 16> zero_iv{};
  // An all-zero plaintext leaves the bare keystream after the XOR, so the expected value is the
  // block cipher's output for the first counter block.
  std::vector<uint8_t> block(16, 0);
  AES256CTR(zero_key, zero_iv, block);
  EXPECT_EQ(Hex(block), "dc95c078a2408989ad48a21492842087");
  // The call before encrypted in place, so the block must be zeroed again or its output would be
  // mixed into the next answer.
  block.assign(16, 0);
  TwofishCTR(zero_key, zero_iv, block);
  EXPECT_EQ(Hex(block), "57ff739d4dc92c1bd7fc01700cc8216f");

  // The scrypt paper's third vector.
  std::vector<uint8_t> out(64);
  ASSERT_FALSE(Scrypt(base::AsBytes("pleaseletmein"), base::AsBytes("SodiumChloride"), 16384, 8, 1, out));
  EXPECT_EQ(Hex(out),
            "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
            "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887");
}

TEST(MorwickCipher, DerivesWithTheRealCostAndStaysPrefixStable) {
  base::Bytes salt = Salt(1);
  auto stretched = Make("correct horse", salt, kScryptParams);
  auto dk = stretched->DeriveKey(128);
  ASSERT_TRUE(dk.ok());
  EXPECT_EQ(dk->key.size(), DkLen);
  EXPECT_EQ(dk->extra.size(), 128u);

  // 192 bytes for the cipher and 128 extra make one scrypt output of 320 bytes, which DeriveKey
  // splits at DkLen.
  std::vector<uint8_t> want(DkLen + 128);
  ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256_ll(base::AsBytes("correct horse").data(), 13, salt.data(), 16,
                                                  32768, 8, 1, want.data(), want.size()),
            0);
  EXPECT_TRUE(base::ConstantTimeEqual(dk->key.span(), std::span<const uint8_t>(want).first(DkLen)));
  EXPECT_TRUE(base::ConstantTimeEqual(dk->extra.span(), std::span<const uint8_t>(want).subspan(DkLen)));

  // Asking for less reuses the cached key.
  auto again = stretched->DeriveKey(0);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->key, dk->key);
  // The cached 320 bytes already cover a request for 192, so the extra part keeps its 128 bytes
  // although none were asked for.
  EXPECT_EQ(again->extra.size(), 128u);

  // A fresh cipher's 192 bytes are the same, so each decrypts the other's output.
  auto fresh = Make("correct horse", salt, kScryptParams);
  // One cipher holds 320 derived bytes and the other derives only 192. This works because scrypt
  // ends in PBKDF2, whose shorter output is a prefix of the longer one.
  auto ct = stretched->Encrypt(base::AsBytes("secret key"));
  ASSERT_TRUE(ct.ok());
  auto pt = fresh->Decrypt(*ct);
  ASSERT_TRUE(pt.ok()) << pt.error().Message();
  EXPECT_EQ(std::string(pt->span().begin(), pt->span().end()), "secret key");
}

TEST(MorwickCipher, LayoutFollowsTheFormat) {
  auto c = Make("pw", base::Bytes());  // no salt: made on first use
  const std::string plain = "The quick brown fox jumps over the lazy dog";
  auto ct_r = c->Encrypt(base::AsBytes(plain));
  ASSERT_TRUE(ct_r.ok());
  const base::Bytes& ct = *ct_r;
  // Overhead is 56 bytes of IVs, 8 of magic and version, 16 of salt and 128 of MACs, 208 in all;
  // with 43 bytes of text the ciphertext has 251.
  ASSERT_EQ(ct.size(), plain.size() + Overhead);
  EXPECT_EQ(Hex(std::span<const uint8_t>(ct).first(8)), "1c94d7de00000003");
  auto salt = c->GetSalt();
  ASSERT_TRUE(salt.ok());
  EXPECT_EQ(Hex(std::span<const uint8_t>(ct).subspan(8, 16)), Hex(*salt));

  auto dk = c->DeriveKey(0);
  ASSERT_TRUE(dk.ok());
  std::span<const uint8_t> key = dk->key.span();
  // The MACs sit at 24 to 151, so the covered bytes are the 24 before them and everything from the
  // AES IV at 152 on.
  std::vector<uint8_t> covered(ct.begin(), ct.begin() + 24);
  covered.insert(covered.end(), ct.begin() + 152, ct.end());

  unsigned int len = 64;
  uint8_t mac[64];
  // The key splits as 0 to 47 for HMAC-SHA-512, 48 to 95 for HMAC-Keccak-512, then 32 bytes each
  // for AES at 96, Twofish at 128 and XSalsa20 at 160.
  HMAC(EVP_sha512(), key.data(), 48, covered.data(), covered.size(), mac, &len);
  EXPECT_EQ(Hex(mac), Hex(std::span<const uint8_t>(ct).subspan(24, 64)));
  uint8_t kmac[64];
  const std::span<const uint8_t> parts[] = {covered};
  HMACKeccak512(key.subspan(48, 48), parts, kmac);
  EXPECT_EQ(Hex(kmac), Hex(std::span<const uint8_t>(ct).subspan(88, 64)));

  // Peel the layers: AES-CTR with an independent implementation, then Twofish, then XSalsa20.
  std::vector<uint8_t> rest(ct.begin() + 168, ct.end());
  // AES was applied last, so it comes off first. It also covered the Twofish IV and the XSalsa20
  // nonce, which become readable only after this step.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0;
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data() + 96, ct.data() + 152), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, rest.data(), &outl, rest.data(), static_cast<int>(rest.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  std::span<uint8_t> r(rest);
  // The first 16 bytes are now the Twofish IV in the clear; decrypting what follows uncovers the
  // 24-byte nonce at 16 and the innermost body at 40.
  TwofishCTR(key.subspan(128).first<32>(), std::span<const uint8_t, 16>(r.first<16>()), r.subspan(16));
  ASSERT_EQ(crypto_stream_xsalsa20_xor(rest.data() + 40, rest.data() + 40, plain.size(), rest.data() + 16,
                                       key.data() + 160),
            0);
  EXPECT_EQ(std::string(rest.begin() + 40, rest.end()), plain);
}

TEST(MorwickCipher, RoundTripsAndSharesTheSalt) {
  auto c = Make("pw", Salt(2));
  auto one = c->Encrypt(base::AsBytes("x"));
  auto two = c->Encrypt(base::AsBytes("x"));
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(one->size(), 209u);
  EXPECT_NE(*one, *two);  // fresh IVs
  // Magic, version and salt are the same for both, since one cipher keeps its salt; the difference
  // starts with the MACs.
  EXPECT_EQ(Hex(std::span<const uint8_t>(*one).first(24)), Hex(std::span<const uint8_t>(*two).first(24)));
  auto reader = Make("pw", base::Bytes());
  auto pt = reader->Decrypt(*one);
  ASSERT_TRUE(pt.ok());
  EXPECT_EQ(pt->size(), 1u);
  EXPECT_EQ(pt->span()[0], 'x');
}

TEST(MorwickCipher, Failures) {
  // An empty salt is not a null one: it counts as given and has the wrong length.
  EXPECT_EQ(NewCipher(base::AsBytes("pw"), base::Bytes::Empty()).error().Message(), "Need a salt of size 16");
  EXPECT_EQ(NewCipher(base::AsBytes("pw"), base::Bytes(17, 0)).error().Message(), "Need a salt of size 16");
  auto c = Make("pw", Salt(3));
  EXPECT_EQ(c->SetSalt(base::Bytes(15, 0)).Message(), "need salt of at least 16 bytes");
  EXPECT_EQ(c->Encrypt({}).error().Message(), "the plaintext cannot be empty");

  auto ct_r = c->Encrypt(base::AsBytes("payload"));
  ASSERT_TRUE(ct_r.ok());
  const base::Bytes ct = *ct_r;

  // 208 bytes leave no room for a body, and an empty plaintext is refused on encryption, so the
  // shortest valid ciphertext has 209.
  auto short_in = c->Decrypt(std::span<const uint8_t>(ct).first(Overhead));
  EXPECT_TRUE(base::isType<CorruptionError>(short_in.error()));
  EXPECT_EQ(short_in.error().Message(), "Morwick corruption: decryption underrun");

  base::Bytes bad_magic = ct;
  bad_magic[0] ^= 1;
  EXPECT_EQ(c->Decrypt(bad_magic).error().Message(), "Morwick corruption: wrong magic bytes");

  base::Bytes v2 = ct;
  // The version is big-endian in bytes 4 to 7, so byte 7 holds its lowest part.
  v2[7] = 2;
  auto version = c->Decrypt(v2);
  ASSERT_TRUE(base::isType<VersionError>(version.error()));
  EXPECT_EQ(version.error().Message(), "Unknown version: 2");

  // Bytes 0 to 7 give the magic and version errors tested before. A change in the salt leads to
  // other keys, one in 24 to 151 alters a stored MAC, and one from 152 on alters covered data, so
  // all end in the same error.
  for (size_t i = 8; i < ct.size(); ++i) {
    base::Bytes flipped = ct;
    flipped[i] ^= 0x40;
    auto r = c->Decrypt(flipped);
    ASSERT_TRUE(base::isType<BadPassphraseError>(r.error())) << "byte " << i;
  }
  EXPECT_EQ(BadPassphraseError().Message(), "Bad passphrase (or inflight message tampering)");

  auto other = Make("not pw", base::Bytes());
  EXPECT_TRUE(base::isType<BadPassphraseError>(other->Decrypt(ct).error()));
}

TEST(MorwickCipher, ScrubZeroesTheSecrets) {
  auto c = Make("pw", Salt(4));
  // The key has to be cached before the scrub; otherwise the later call would have nothing stored
  // and would run a derivation.
  ASSERT_TRUE(c->DeriveKey(0).ok());
  c->Scrub();
  auto dk = c->DeriveKey(0);  // the cached key is still there, but zeros
  ASSERT_TRUE(dk.ok());
  EXPECT_EQ(dk->key, base::SecretBuffer(DkLen));
  EXPECT_TRUE(c->GetSalt().ok());
}

}  // namespace
}  // namespace morwick
