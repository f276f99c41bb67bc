// Secret-key packets of fresh keys, built by hand from their numbers.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "crypto/ed25519/ed25519.h"
#include "crypto/elliptic/curve.h"
#include "crypto/entropy/testing/fixed_source.h"
#include "crypto/openpgp/packet/private_key.h"
#include "crypto/openpgp/packet/testing/wire.h"

namespace packet::testing {

// Makes version-4 public-key bodies, unprotected secret-key packets and an RSA-encrypted
// session-key packet as byte vectors. A secret-key packet is the public body, a zero octet for no
// protection, then the secret MPIs and their two-octet checksum, joined by Cat and framed by
// Packet. The RSA numbers are made once and shared, the EdDSA pair follows from its seed, and the
// ECDSA pair is new on each call. The constant below is the creation time in every key body.
constexpr uint32_t kKeyTime = 0x5f000000;

// The checksum covers the secret MPIs alone, high octet first; the zero octet before them must
// stay out of it.
inline Wire Checksummed(const Wire& secret) {
  const uint16_t sum = mod64kHash(secret);
  return Cat({secret, {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}});
}

inline Wire KeyHead(PublicKeyAlgorithm algo) {
  return Cat({{4}, U32(kKeyTime), {static_cast<uint8_t>(algo)}});
}

struct RSANumbers {
  bigint::Int n, e, d, p, q;
};

// A 1024-bit key made by the platform, the same one for the whole test binary.
inline const RSANumbers& RSAKey() {
  // Generated on first use; the object is not deleted, so the reference stays valid until the
  // process ends.
  static const RSANumbers* numbers = [] {
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024);
    EXPECT_EQ(EVP_PKEY_generate(ctx, &pkey), 1);
    EVP_PKEY_CTX_free(ctx);
    auto param = [pkey](const char* name) {
      BIGNUM* bn = nullptr;
      EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1);
      std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn)));
      BN_bn2bin(bn, bytes.data());
      BN_free(bn);
      return bigint::Int::FromBytes(bytes);
    };
    auto* out = new RSANumbers{param(OSSL_PKEY_PARAM_RSA_N), param(OSSL_PKEY_PARAM_RSA_E),
                               param(OSSL_PKEY_PARAM_RSA_D), param(OSSL_PKEY_PARAM_RSA_FACTOR1),
                               param(OSSL_PKEY_PARAM_RSA_FACTOR2)};
    EVP_PKEY_free(pkey);
    return out;
  }();
  return *numbers;
}

inline Wire RSAPublicBody() {
  const RSANumbers& k = RSAKey();
  return Cat({KeyHead(PubKeyAlgoRSA), Mpi(k.n), Mpi(k.e)});
}

// An unprotected RSA secret key (tag 5, or 7 for a subkey).
inline Wire RSASecretKeyPacket(uint8_t tag = 5) {
  const RSANumbers& k = RSAKey();
  // OpenPGP stores u as the inverse of p modulo q, not of q modulo p; distinct primes make it
  // exist.
  const bigint::Int u = *bigint::Int::ModInverse(k.p, k.q);
  return Packet(tag, Cat({RSAPublicBody(), {0}, Checksummed(Cat({Mpi(k.d), Mpi(k.p), Mpi(k.q), Mpi(u)}))}));
}

// The first octet is not zero, so Mpi counts 255 bits and a reader taking (255 + 7) / 8 = 32
// octets gets the whole seed.
inline Wire EdDSASeed() { return Wire(32, 0x42); }

inline Wire EdDSAPublicBody(const Wire& seed) {
  entropy::testing::FixedSource source(seed);
  base::Result<ed25519::KeyPair> pair = ed25519::GenerateKey(&source);
  EXPECT_TRUE(pair.ok());
  const Wire oid = Hex("2b06010401da470f01");
  // The 0x40 prefix makes 33 octets of 263 bits, so zeros at the front of the key itself are kept.
  const Wire point = Cat({{0x40}, Wire(pair->public_key.bytes().begin(), pair->public_key.bytes().end())});
  return Cat({KeyHead(PubKeyAlgoEdDSA), {static_cast<uint8_t>(oid.size())}, oid, Mpi(point)});
}

inline Wire EdDSASecretKeyPacket(const Wire& seed = EdDSASeed()) {
  return Packet(5, Cat({EdDSAPublicBody(seed), {0}, Checksummed(Mpi(seed))}));
}

inline Wire ECDSASecretKeyPacket() {
  const elliptic::Curve& curve = elliptic::P256();
  base::Result<elliptic::KeyPair> pair = elliptic::GenerateKey(curve, entropy::System());
  EXPECT_TRUE(pair.ok());
  const base::Bytes point = elliptic::Marshal(curve, pair->point.X, pair->point.Y);
  const Wire oid = Hex("2a8648ce3d030107");
  return Packet(5, Cat({KeyHead(PubKeyAlgoECDSA), {static_cast<uint8_t>(oid.size())}, oid,
                        Mpi(Wire(point.begin(), point.end())), {0}, Checksummed(Mpi(pair->d))}));
}

inline Wire KeyIdBytes(uint64_t id) {
  Wire out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(id >> (56 - 8 * i));
  return out;
}

// A session-key block (cipher, key, checksum) encrypted to an RSA key, padded
// by hand as PKCS #1 v1.5 type 2: a version-3 tag-1 packet.
inline Wire RSAEncryptedKeyPacket(const PublicKey& key, const Wire& block) {
  const auto& pub = std::get<rsa::PublicKey>(key.Key);
  const size_t k = (pub.N.BitLen() + 7) / 8;
  Wire em = {0, 2};
  // For a 1024-bit key k is 128; a 19-octet block (cipher, 16-octet key, checksum) gets 106 filler
  // octets, and 2 + 106 + 1 + 19 = 128. The filler must not be zero, since the first zero after it
  // marks where the block starts. A block longer than k - 3 would wrap the count.
  em.insert(em.end(), k - 3 - block.size(), 0x5a);
  em.push_back(0);
  em.insert(em.end(), block.begin(), block.end());
  const bigint::Int c = rsa::encrypt(pub, bigint::Int::FromBytes(em));
  return Packet(1, Cat({{3}, KeyIdBytes(key.KeyId), {PubKeyAlgoRSA}, Mpi(c)}));
}

}  // namespace packet::testing
