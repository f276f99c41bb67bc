/*
 * Tests the package against OpenSSL, which makes the keys and gives the second opinion: it
 * encrypts what the package decrypts and verifies what the package signs. Generate copies the
 * numbers of an OpenSSL key into a PrivateKey and keeps the handle, so both sides work with the
 * same key. It does not call Precompute, so decryption takes the plain path with D until a test
 * does so. Malformed blocks are built by hand and passed through the raw encrypt or decrypt. A
 * base::Error tests true when it holds an error, so EXPECT_FALSE on Validate or VerifyPKCS1v15
 * means success.
 */
#include "crypto/rsa/rsa.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "crypto/entropy/testing/fixed_source.h"

namespace rsa {
namespace {

Int Param(EVP_PKEY* pkey, const char* name) {
  // Must start as null: OpenSSL then allocates the number itself, and the caller has to free it.
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1) << name;
  std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, bytes.data());
  BN_free(bn);
  return Int::FromBytes(bytes);
}

// A key made by the platform, with the given size, exponent and prime count.
struct OracleKey {
  // Owned and freed by the destructor, so an OracleKey must not be copied. Tests that change a key
  // copy the PrivateKey member instead.
  EVP_PKEY* pkey = nullptr;
  PrivateKey key;
  ~OracleKey() { EVP_PKEY_free(pkey); }
};

std::unique_ptr<OracleKey> Generate(unsigned bits, uint64_t e = 65537, int primes = 2) {
  auto out = std::make_unique<OracleKey>();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
  BIGNUM* exponent = BN_new();
  BN_set_word(exponent, e);
  EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent);
  // The set1 call above took its own copy, so the exponent can be freed before the key is
  // generated.
  BN_free(exponent);
  EVP_PKEY_CTX_set_rsa_keygen_primes(ctx, primes);
  EXPECT_EQ(EVP_PKEY_generate(ctx, &out->pkey), 1);
  EVP_PKEY_CTX_free(ctx);
  out->key.pub.N = Param(out->pkey, OSSL_PKEY_PARAM_RSA_N);
  out->key.pub.E = *Param(out->pkey, OSSL_PKEY_PARAM_RSA_E).Int64();
  out->key.D = Param(out->pkey, OSSL_PKEY_PARAM_RSA_D);
  // Three names, so Generate supports at most three primes. Their order sets p, q and the extra
  // prime in Primes.
  const char* factors[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                           OSSL_PKEY_PARAM_RSA_FACTOR3};
  for (int i = 0; i < primes; ++i) out->key.Primes.push_back(Param(out->pkey, factors[i]));
  return out;
}

const OracleKey& Key1024() {
  // Made once, as key generation is slow, and released from its owner so that it lasts until the
  // program ends. It is shared by many tests, hence the const reference.
  static OracleKey* key = Generate(1024).release();
  return *key;
}

// The platform's encryption or verification under the key.
std::vector<uint8_t> OracleEncrypt(EVP_PKEY* pkey, int padding, std::span<const uint8_t> msg,
                                   const EVP_MD* oaep_md = nullptr) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
  // Unless told otherwise OpenSSL uses this hash for MGF1 too, which matches DecryptOAEP with its
  // single hash object.
  if (oaep_md) EVP_PKEY_CTX_set_rsa_oaep_md(ctx, oaep_md);
  size_t n = 0;
  // The first call, with a null output, only reports the size needed; the second encrypts and sets
  // n to the length written.
  EVP_PKEY_encrypt(ctx, nullptr, &n, msg.data(), msg.size());
  std::vector<uint8_t> out(n);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &n, msg.data(), msg.size()), 1);
  out.resize(n);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

bool OracleVerify(EVP_PKEY* pkey, int padding, const EVP_MD* md, std::span<const uint8_t> digest,
                  std::span<const uint8_t> sig) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
  EVP_PKEY_CTX_set_signature_md(ctx, md);
  // Lets OpenSSL recover the salt length from the signature, so the caller need not know which
  // length SignPSS chose.
  if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_AUTO);
  // A failure can be 0 or negative, so only a comparison with 1 is a correct test for success.
  const bool ok = EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

std::vector<uint8_t> Digest(hashes::Kind kind, std::string_view text) {
  base::Bytes d = hashes::Digest(kind, base::AsBytes(text));
  return std::vector<uint8_t>(d.begin(), d.end());
}

TEST(RSAKeyTest, ValidateErrors) {
  PrivateKey key = Key1024().key;
  EXPECT_FALSE(key.Validate());

  PrivateKey small = key;
  small.pub.E = 1;
  EXPECT_EQ(small.Validate().Message(), "crypto/rsa: public exponent too small");
  PrivateKey no_modulus = key;
  no_modulus.pub.N = Int();
  EXPECT_EQ(no_modulus.Validate().Message(), "crypto/rsa: missing public modulus");
  PrivateKey wrong_modulus = key;
  wrong_modulus.pub.N = key.pub.N + Int(2);
  EXPECT_EQ(wrong_modulus.Validate().Message(), "crypto/rsa: invalid modulus");
  PrivateKey prime_one = key;
  // A factor of 1 leaves the product equal to N, so only the check on the prime itself can catch
  // this key.
  prime_one.Primes.push_back(Int(1));
  EXPECT_EQ(prime_one.Validate().Message(), "crypto/rsa: invalid prime value");
  PrivateKey wrong_d = key;
  // Adding 2 to D shifts E·D by 2·E, which is no multiple of prime - 1 for primes of this size,
  // while the modulus check still passes.
  wrong_d.D = key.D + Int(2);
  EXPECT_EQ(wrong_d.Validate().Message(), "crypto/rsa: invalid exponents");
}

TEST(RSAKeyTest, WideExponentRoundTrips) {
  // Wider than 32 bits, to show that no step cuts the exponent down, and odd, as an RSA exponent
  // must be.
  auto oracle = Generate(1024, (uint64_t{1} << 40) + 15);
  PrivateKey& key = oracle->key;
  EXPECT_EQ(key.pub.E, (int64_t{1} << 40) + 15);
  EXPECT_FALSE(key.Validate());
  key.Precompute();
  const Int c(123456789);
  base::Result<Int> m = decrypt(&entropy::System(), key, c);
  ASSERT_TRUE(m.ok());
  // Encrypting again undoes the private operation, so no expected plaintext is needed.
  EXPECT_EQ(encrypt(key.pub, *m), c);
}

TEST(RSAKeyTest, PrecomputeTwiceKeepsValues) {
  PrivateKey key = Key1024().key;
  key.Precompute();
  const Int dp = *key.Precomputed.Dp;
  key.Precompute();
  EXPECT_EQ(*key.Precomputed.Dp, dp);
}

TEST(RSAKeyTest, DecryptAtAndAboveTheModulus) {
  PrivateKey key = Key1024().key;
  // N itself is congruent to 0 and is still accepted; the first value refused is N + 1.
  base::Result<Int> zero = decrypt(nullptr, key, key.pub.N);
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero->IsZero());
  EXPECT_EQ(decrypt(nullptr, key, key.pub.N + Int(1)).error(), ErrDecryption());
}

TEST(RSAKeyTest, ThreePrimesAgreeEveryWay) {
  auto oracle = Generate(1536, 65537, 3);
  PrivateKey plain = oracle->key;
  ASSERT_EQ(plain.Primes.size(), 3u);
  EXPECT_FALSE(plain.Validate());
  PrivateKey precomputed = plain;
  precomputed.Precompute();
  // Two primes are covered by Dp, Dq and Qinv, so the third gives exactly one entry.
  ASSERT_EQ(precomputed.Precomputed.CRTValues.size(), 1u);
  // 150 bytes, well below the 192-byte modulus, so decrypt accepts it as it stands.
  const Int c = Int::FromBytes(std::vector<uint8_t>(150, 0x37));
  const Int expected = *decrypt(nullptr, plain, c);
  // The four results cover plain and CRT arithmetic, each with and without blinding; none of these
  // choices may change the answer.
  EXPECT_EQ(*decrypt(nullptr, precomputed, c), expected);
  EXPECT_EQ(*decrypt(&entropy::System(), plain, c), expected);
  EXPECT_EQ(*decrypt(&entropy::System(), precomputed, c), expected);
  EXPECT_EQ(encrypt(plain.pub, expected), c);
}

TEST(RSAPKCS1v15Test, SignaturesVerifyHereAndWithThePlatform) {
  PrivateKey key = Key1024().key;
  key.Precompute();
  const auto digest = Digest(hashes::Kind::kSHA256, "message");
  base::Result<base::Bytes> sig =
      SignPKCS1v15(&entropy::System(), key, hashes::Kind::kSHA256, digest);
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_EQ(sig->size(), 128u);
  EXPECT_FALSE(VerifyPKCS1v15(key.pub, hashes::Kind::kSHA256, digest, *sig));
  EXPECT_TRUE(OracleVerify(Key1024().pkey, RSA_PKCS1_PADDING, EVP_sha256(), digest, *sig));

  // Any byte of the FF run changed is refused.
  for (size_t i : {2u, 40u, 75u}) {
    const Int m = encrypt(key.pub, Int::FromBytes(*sig));
    base::Bytes em = m.BytesPadded(128);
    ASSERT_EQ(em[i], 0xFF);
    em[i] = 0xFE;
    // The raw private operation signs the altered block correctly, so the refusal can come only
    // from the check of the padding bytes.
    const Int forged = *decrypt(nullptr, key, Int::FromBytes(em));
    EXPECT_EQ(VerifyPKCS1v15(key.pub, hashes::Kind::kSHA256, digest, forged.BytesPadded(128)),
              ErrVerification());
  }
}

TEST(RSAPKCS1v15Test, HashKindsAndSizes) {
  PrivateKey key = Key1024().key;
  const std::vector<uint8_t> raw = {1, 2, 3};
  base::Result<base::Bytes> sig = SignPKCS1v15(nullptr, key, hashes::Kind::kNone, raw);
  ASSERT_TRUE(sig.ok());
  const base::Bytes em = encrypt(key.pub, Int::FromBytes(*sig)).BytesPadded(128);
  // With kNone there is no prefix, so the separator stands directly before the three message
  // bytes.
  EXPECT_EQ(std::vector<uint8_t>(em.end() - 4, em.end()), (std::vector<uint8_t>{0, 1, 2, 3}));

  // SHA-1 digests have 20 bytes, so 32 bytes are refused before the key is used.
  EXPECT_EQ(SignPKCS1v15(nullptr, key, hashes::Kind::kSHA1, std::vector<uint8_t>(32)).error()
                .Message(),
            "crypto/rsa: input must be hashed message");

  // k is 64 here, while SHA-512 needs 19 + 64 + 11 = 94 bytes.
  auto small = Generate(512);
  EXPECT_EQ(SignPKCS1v15(nullptr, small->key, hashes::Kind::kSHA512, std::vector<uint8_t>(64))
                .error(),
            ErrMessageTooLong());

  for (hashes::Kind kind : {hashes::Kind::kMD5, hashes::Kind::kSHA1, hashes::Kind::kSHA224,
                            hashes::Kind::kSHA384, hashes::Kind::kSHA512,
                            hashes::Kind::kMD5SHA1, hashes::Kind::kRIPEMD160}) {
    const auto d = Digest(kind, "x");
    base::Result<base::Bytes> s = SignPKCS1v15(nullptr, key, kind, d);
    // The number in the failure message tells which kind of the loop broke.
    ASSERT_TRUE(s.ok()) << hashes::Number(kind);
    EXPECT_FALSE(VerifyPKCS1v15(key.pub, kind, d, *s)) << hashes::Number(kind);
  }
}

TEST(RSAPKCS1v15Test, DecryptsWhatThePlatformEncrypts) {
  const OracleKey& oracle = Key1024();
  const std::vector<uint8_t> msg = {9, 8, 7, 6, 5};
  const auto c = OracleEncrypt(oracle.pkey, RSA_PKCS1_PADDING, msg);
  base::Result<base::Bytes> m = DecryptPKCS1v15(&entropy::System(), oracle.key, c);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, base::Bytes(msg));
}

TEST(RSAPKCS1v15Test, RefusesShortPadding) {
  PrivateKey key = Key1024().key;
  // 00 02, seven non-zero bytes, then the separator: too early.
  std::vector<uint8_t> em(128, 0x11);
  em[0] = 0;
  em[1] = 2;
  em[9] = 0;
  const Int c = encrypt(key.pub, Int::FromBytes(em));
  EXPECT_EQ(DecryptPKCS1v15(nullptr, key, c.BytesPadded(128)).error(), ErrDecryption());
  // Moving the separator from 9 to 10 gives the eighth padding byte. The message is then what
  // follows, 128 - 11 = 117 bytes.
  em[9] = 0x11;
  em[10] = 0;
  const Int good = encrypt(key.pub, Int::FromBytes(em));
  base::Result<base::Bytes> m = DecryptPKCS1v15(nullptr, key, good.BytesPadded(128));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size(), 117u);
}

TEST(RSAPKCS1v15Test, SessionKeyOptionsHideBadPadding) {
  PrivateKey key = Key1024().key;
  PKCS1v15DecryptOptions opts;
  opts.SessionKeyLen = 16;
  base::Result<base::Bytes> out =
      key.Decrypt(&entropy::System(), std::vector<uint8_t>(128, 0x42), &opts);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->size(), 16u);

  const std::vector<uint8_t> session(16, 0x5a);
  const auto c = OracleEncrypt(Key1024().pkey, RSA_PKCS1_PADDING, session);
  base::Result<base::Bytes> good = key.Decrypt(&entropy::System(), c, &opts);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, base::Bytes(session));

  // A type derived from DecrypterOpts that matches none of the casts in Decrypt.
  struct OtherOpts : DecrypterOpts {};
  OtherOpts other;
  EXPECT_EQ(key.Decrypt(nullptr, c, &other).error().Message(),
            "crypto/rsa: invalid options for Decrypt");
}

TEST(RSAPSSTest, SaltLengthsAndPlatformCheck) {
  auto oracle = Generate(2048);
  PrivateKey& key = oracle->key;
  const auto digest = Digest(hashes::Kind::kSHA256, "pss");
  PSSOptions opts;
  opts.Hash = hashes::Kind::kSHA256;
  // Automatic salt: k − 2 − 32 = 222 bytes.
  std::vector<uint8_t> randomness(222 + 256, 7);
  entropy::testing::FixedSource source(randomness);
  base::Result<base::Bytes> sig = key.Sign(&source, digest, opts);
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  // Only a lower bound, because the blinding takes further bytes.
  EXPECT_GE(source.consumed(), 222u);
  EXPECT_TRUE(OracleVerify(oracle->pkey, RSA_PKCS1_PSS_PADDING, EVP_sha256(), digest, *sig));
}

TEST(RSAOAEPTest, DecryptsWhatThePlatformEncrypts) {
  const OracleKey& oracle = Key1024();
  const std::vector<uint8_t> msg = {1, 2, 3, 4};
  const auto c = OracleEncrypt(oracle.pkey, RSA_PKCS1_OAEP_PADDING, msg, EVP_sha256());
  OAEPOptions opts;
  opts.Hash = hashes::Kind::kSHA256;
  base::Result<base::Bytes> m = oracle.key.Decrypt(&entropy::System(), c, &opts);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(*m, base::Bytes(msg));
  std::vector<uint8_t> bad = c;
  // Whether the changed number now exceeds N or merely decrypts to a broken block, the error is
  // the same.
  bad[5] ^= 1;
  EXPECT_EQ(oracle.key.Decrypt(&entropy::System(), bad, &opts).error(), ErrDecryption());
}

}  // namespace
}  // namespace rsa
