/*
 * Feeds hand-built key packets to the reader and checks the fields, the refusals and the bytes
 * written back. Public bodies are put together from a common head and MPIs, then wrapped under tag
 * 6 or 14; secret keys use 5 or 7 and add a protection byte and the secret part after the public
 * body. Byte-exact output matters for public keys because their fingerprints are hashes over the
 * body. The private key tests follow a key through Encrypt, writing, reading and Decrypt, and look
 * at HasSecret and Encrypted along the way.
 */
#include "crypto/openpgp/packet/testing/keys.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/packet/private_key.h"
#include "crypto/openpgp/packet/public_key.h"
#include "crypto/openpgp/packet/public_key_v3.h"

namespace packet {
namespace {

using testing::Cat;
using testing::Hex;
using testing::KeyHead;
using testing::Mpi;
using testing::Packet;
using testing::Wire;

// The tail comes after the point and holds the KDF field that ECDH keys need; the other curve
// algorithms leave it empty.
Wire CurveKey(PublicKeyAlgorithm algo, const Wire& oid, const Wire& point, const Wire& tail = {}) {
  return Packet(6, Cat({KeyHead(algo), {static_cast<uint8_t>(oid.size())}, oid, Mpi(point), tail}));
}

// The curve's own base point is certain to lie on the curve, so a valid public key needs no key
// generation here.
Wire P256Point() {
  const elliptic::Curve& curve = elliptic::P256();
  const base::Bytes b = elliptic::Marshal(curve, curve.Params().Gx, curve.Params().Gy);
  return Wire(b.begin(), b.end());
}

TEST(PublicKeyTest, WritesBackWhatItRead) {
  // 0005 declares 5 bits, which takes one byte, yet 0x41 needs 7. A writer that recomputed the
  // length would emit 0007 and change the packet.
  const Wire odd = Hex("000541");  // a declared length below the bytes' own
  const Wire inputs[] = {
      Packet(6, testing::RSAPublicBody()),
      Packet(14, Cat({KeyHead(PubKeyAlgoRSA), Hex("00110001ff"), odd})),  // leading zero byte
      Packet(6, Cat({KeyHead(PubKeyAlgoDSA), Mpi(Hex("c1")), Mpi(Hex("07")), Mpi(Hex("02")), Mpi(Hex("05"))})),
      Packet(6, Cat({KeyHead(PubKeyAlgoElGamal), Mpi(Hex("c1")), Mpi(Hex("02")), Mpi(Hex("05"))})),
      CurveKey(PubKeyAlgoECDSA, Hex("2a8648ce3d030107"), P256Point()),
      CurveKey(PubKeyAlgoECDH, Hex("2a8648ce3d030107"), P256Point(), Hex("03010807")),
      testing::Packet(6, testing::EdDSAPublicBody(testing::EdDSASeed())),
  };
  for (const Wire& input : inputs) {
    auto key = testing::ReadAs<PublicKey>(input);
    ASSERT_NE(key, nullptr);
    // Equality has to be exact: rebuilding the integers in minimal form would alter the hashed
    // body, and with it the fingerprint and key ID.
    EXPECT_EQ(testing::Written(*key), input);
    // The fingerprint is SHA-1 over 0x99, the body length and the body.
    Wire prefixed = {0x99};
    // Skips the tag and a single length byte, which holds as long as the inputs have bodies
    // shorter than 192 bytes.
    const Wire body(input.begin() + 2, input.end());
    prefixed.push_back(static_cast<uint8_t>(body.size() >> 8));
    prefixed.push_back(static_cast<uint8_t>(body.size()));
    prefixed.insert(prefixed.end(), body.begin(), body.end());
    const base::Bytes fp = hashes::Digest(hashes::Kind::kSHA1, prefixed);
    EXPECT_TRUE(std::equal(fp.begin(), fp.end(), key->Fingerprint.begin()));
    uint64_t id = 0;
    // The key ID is the last 8 of the 20 fingerprint bytes, high byte first.
    for (size_t i = 12; i < 20; ++i) id = id << 8 | fp[i];
    EXPECT_EQ(key->KeyId, id);
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llX", static_cast<unsigned long long>(id));
    EXPECT_EQ(key->KeyIdString(), hex);
    // The short form is the low 32 bits, the last 8 of the 16 hex digits.
    EXPECT_EQ(key->KeyIdShortString(), std::string(hex + 8));
  }
}

TEST(PublicKeyTest, Refusals) {
  const Wire p256 = Hex("2a8648ce3d030107");
  const Wire cv25519 = Hex("2b060104019755010501");
  // The cases sit close to valid keys. An exponent of 8 bytes is one too many, the Curve25519 OID
  // is refused for ECDSA though ECDH takes it, and the 65-byte point has the right size and
  // leading 04 but is not a point on the curve. The EdDSA point of 32 bytes lacks room for its
  // prefix byte. A KDF field needs at least three bytes, with 1 as the reserved one.
  struct Case {
    Wire input;
    const char* error;
  } cases[] = {
      {Packet(6, Cat({KeyHead(PubKeyAlgoRSA), Mpi(Hex("c1")), Mpi(Wire(8, 1))})),
       "openpgp: unsupported feature: large public exponent"},
      {Packet(6, Cat({KeyHead(static_cast<PublicKeyAlgorithm>(20))})),
       "openpgp: unsupported feature: public key type: 20"},
      {CurveKey(PubKeyAlgoECDSA, cv25519, P256Point()),
       "openpgp: unsupported feature: unsupported oid: 2b060104019755010501"},
      {CurveKey(PubKeyAlgoECDSA, Wire(11, 1), P256Point()),
       "openpgp: unsupported feature: invalid oid length: 11"},
      {CurveKey(PubKeyAlgoECDSA, {}, P256Point()), "openpgp: unsupported feature: unsupported oid: "},
      {CurveKey(PubKeyAlgoECDSA, p256, Wire(65, 4)),
       "openpgp: unsupported feature: failed to parse EC point"},
      {CurveKey(PubKeyAlgoECDH, p256, P256Point(), Hex("020108")),
       "openpgp: unsupported feature: Unsupported ECDH KDF length: 2"},
      {CurveKey(PubKeyAlgoECDH, p256, P256Point(), Hex("03020807")),
       "openpgp: unsupported feature: Unsupported KDF reserved field: 2"},
      {CurveKey(PubKeyAlgoEdDSA, Hex("2b06010401da470f01"), Wire(32, 1)),
       "openpgp: unsupported feature: Unexpected EdDSA public key length: 32"},
      {CurveKey(PubKeyAlgoEdDSA, Hex("2b0601"), Wire(33, 0x40)),
       "openpgp: unsupported feature: Bad OID for EdDSA key: [43 6 1]"},
      {Packet(6, Cat({KeyHead(PubKeyAlgoRSA), Mpi(Hex("c1"))})), "unexpected EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::ParseError(c.input), c.error);
  // Seven exponent bytes are still taken.
  auto key = testing::ReadAs<PublicKey>(
      Packet(6, Cat({KeyHead(PubKeyAlgoRSA), Mpi(Hex("c1")), Mpi(Hex("01000000000001"))})));
  ASSERT_NE(key, nullptr);
  // The value needs 49 bits, so E must not be narrowed to 32.
  EXPECT_EQ(std::get<rsa::PublicKey>(key->Key).E, 0x01000000000001);
}

TEST(PublicKeyTest, ECDHKdfIsWrittenInItsShortForm) {
  const Wire p256 = Hex("2a8648ce3d030107");
  // The KDF field declares 4 bytes, 01 08 07 99. Parsing accepts the extra 99 but does not keep
  // it, so the output has length 3 and differs from the input.
  auto key = testing::ReadAs<PublicKey>(CurveKey(PubKeyAlgoECDH, p256, P256Point(), Hex("0401080799")));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(testing::Written(*key), CurveKey(PubKeyAlgoECDH, p256, P256Point(), Hex("03010807")));
  EXPECT_EQ(key->ecdh.KdfHash, 8);
  EXPECT_EQ(key->ecdh.KdfAlgo, 7);
  // The Curve25519 OID serves ECDH.
  Wire point = {0x40};
  // The point is 33 bytes, the prefix 0x40 and a 32-byte coordinate.
  point.insert(point.end(), 32, 9);
  EXPECT_NE(testing::ReadAs<PublicKey>(CurveKey(PubKeyAlgoECDH, Hex("2b060104019755010501"), point,
                                                Hex("03010807"))),
            nullptr);
}

TEST(PublicKeyTest, CapabilitiesAndBitLengths) {
  // For RSA and ElGamal the size is that of the first integer: 0x01c1 has 9 bits. For curve keys
  // it is 256, not the size of the encoded point, which takes 65 bytes on P-256.
  struct Case {
    Wire input;
    bool can_sign;
    uint16_t bits;
  } cases[] = {
      {Packet(6, testing::RSAPublicBody()), true, 1024},
      {Packet(6, Cat({KeyHead(PubKeyAlgoElGamal), Mpi(Hex("01c1")), Mpi(Hex("02")), Mpi(Hex("05"))})), false, 9},
      {CurveKey(PubKeyAlgoECDH, Hex("2a8648ce3d030107"), P256Point(), Hex("03010807")), true, 256},
      {Packet(6, testing::EdDSAPublicBody(testing::EdDSASeed())), true, 256},
  };
  for (const Case& c : cases) {
    auto key = testing::ReadAs<PublicKey>(c.input);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->CanSign(), c.can_sign);
    EXPECT_EQ(*key->BitLength(), c.bits);
  }
}

// The two zero bytes before the algorithm are the validity period that version 3 keys carry and
// version 4 keys do not.
Wire V3Key(uint8_t version, PublicKeyAlgorithm algo, const Wire& n, const Wire& e = Hex("03")) {
  return Packet(6, Cat({{version}, testing::U32(testing::kKeyTime), {0, 0, static_cast<uint8_t>(algo)},
                        Mpi(n), Mpi(e)}));
}

TEST(PublicKeyV3Test, ParsesAndWritesVersionThree) {
  Wire n(128, 0xaa);
  auto v2 = testing::ReadAs<PublicKeyV3>(V3Key(2, PubKeyAlgoRSA, n));
  ASSERT_NE(v2, nullptr);
  // Version 2 is accepted on reading but written as version 3, so this packet does not come back
  // byte for byte.
  EXPECT_EQ(testing::Written(*v2), V3Key(3, PubKeyAlgoRSA, n));
  streams::BufferWriter prefix;
  ASSERT_FALSE(v2->SerializeSignaturePrefix(prefix));
  // 0x8d is 141, the body length: 8 bytes up to the algorithm, 2 + 128 for the modulus and 2 + 1
  // for the exponent.
  EXPECT_EQ(Wire(prefix.bytes().begin(), prefix.bytes().end()), Hex("99008d"));

  // A version 3 key ID is the low 64 bits of the modulus, so this ending sets the ID directly.
  const Wire tail = Hex("000000000abcdef1");
  Wire short_id(16, 0xbb);
  short_id.insert(short_id.end(), tail.begin(), tail.end());
  auto key = testing::ReadAs<PublicKeyV3>(V3Key(3, PubKeyAlgoRSASignOnly, short_id));
  ASSERT_NE(key, nullptr);
  // Leading zeros are not printed here, whereas the version 4 ID string is padded to 16 digits.
  // The upper half of this ID is zero, so the long and short forms coincide.
  EXPECT_EQ(key->KeyIdString(), "ABCDEF1");
  EXPECT_EQ(key->KeyIdShortString(), "ABCDEF1");
  // The MD5 fingerprint hashes the MPI bytes as stored.
  Wire padded = Cat({{0}, short_id});
  // 00c8 declares 200 bits, or 25 bytes, which covers the added zero. The modulus has the same
  // value as before, but its stored bytes differ.
  auto longer = testing::ReadAs<PublicKeyV3>(Packet(
      6, Cat({{3}, testing::U32(testing::kKeyTime), {0, 0, PubKeyAlgoRSASignOnly},
              Hex("00c8"), padded, Mpi(Hex("03"))})));
  ASSERT_NE(longer, nullptr);
  EXPECT_NE(longer->Fingerprint, key->Fingerprint);

  EXPECT_EQ(testing::ParseError(V3Key(1, PubKeyAlgoRSA, n)),
            "openpgp: unsupported feature: public key version");
  EXPECT_EQ(testing::ParseError(V3Key(3, PubKeyAlgoDSA, n)),
            "openpgp: unsupported feature: public key type: 17");
  // A modulus of 7 bytes cannot supply an 8-byte key ID. The 9-byte exponent is oversized as well,
  // yet the modulus error is the one reported.
  EXPECT_EQ(testing::ParseError(V3Key(3, PubKeyAlgoRSA, Wire(7, 0xaa), Wire(9, 1))),
            "openpgp: invalid data: v3 public key modulus is too short");
}

TEST(PrivateKeyTest, UnprotectedKeysParseAndWriteBack) {
  for (const Wire& input : {testing::RSASecretKeyPacket(), testing::RSASecretKeyPacket(7),
                            testing::EdDSASecretKeyPacket(), testing::ECDSASecretKeyPacket()}) {
    auto key = testing::ReadAs<PrivateKey>(input);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->HasSecret());
    EXPECT_FALSE(key->Encrypted);
    // 0xc7 is the new-format tag byte for 7, the secret subkey tag; the packet's tag alone decides
    // IsSubkey.
    EXPECT_EQ(key->IsSubkey, input[0] == 0xc7);
    // RSA keys come back with their primes the other way round.
    auto again = testing::ReadAs<PrivateKey>(testing::Written(*key));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Fingerprint, key->Fingerprint);
    EXPECT_TRUE(again->HasSecret());
  }
  auto rsa_key = testing::ReadAs<PrivateKey>(testing::RSASecretKeyPacket());
  auto swapped = testing::ReadAs<PrivateKey>(testing::Written(*rsa_key));
  const auto& a = *std::get<std::shared_ptr<rsa::PrivateKey>>(rsa_key->Secret);
  const auto& b = *std::get<std::shared_ptr<rsa::PrivateKey>>(swapped->Secret);
  // The private exponent is unaffected by the order of the primes, so D must match while the
  // primes change places.
  EXPECT_EQ(a.D, b.D);
  EXPECT_EQ(a.Primes[0], b.Primes[1]);
  EXPECT_EQ(a.Primes[1], b.Primes[0]);
}

TEST(PrivateKeyTest, ProtectionRoundTrip) {
  auto key = testing::ReadAs<PrivateKey>(testing::RSASecretKeyPacket());
  ASSERT_NE(key, nullptr);
  const Wire pass = testing::Text("correct horse");
  // With no config the defaults apply, and the bytes checked below show what they are.
  ASSERT_FALSE(key->Encrypt(pass, nullptr));
  EXPECT_TRUE(key->HasSecret());  // still usable in memory
  const Wire written = testing::Written(*key);
  // The tag takes one byte and the length two, because the protected body is longer than 191
  // bytes. The public body follows, so this is the index of the protection byte.
  const size_t public_end = 2 + 1 + testing::RSAPublicBody().size();  // header is three bytes
  ASSERT_GT(written.size(), public_end + 3);
  EXPECT_EQ(written[public_end], 254);
  EXPECT_EQ(written[public_end + 1], CipherAES128);
  EXPECT_EQ(written[public_end + 2], 3);                    // iterated and salted
  EXPECT_EQ(written[public_end + 3], 8);                    // SHA-256
  // The 8 salt bytes fill offsets 4 to 11 after the hash id, which puts the count at 12.
  EXPECT_EQ(written[public_end + 12], 96);                  // the default count

  auto locked = testing::ReadAs<PrivateKey>(written);
  ASSERT_NE(locked, nullptr);
  EXPECT_TRUE(locked->Encrypted);
  EXPECT_FALSE(locked->HasSecret());
  // Still protected, it writes back as it was read.
  EXPECT_EQ(testing::Written(*locked), written);

  // A wrong passphrase shows up as a checksum failure on the decrypted data. The key must stay
  // locked with its ciphertext intact, since the next attempt uses the same object.
  base::Error wrong = locked->Decrypt(testing::Text("wrong"));
  EXPECT_EQ(wrong.Message(), "openpgp: invalid data: private key checksum failure");
  EXPECT_TRUE(locked->Encrypted);
  ASSERT_FALSE(locked->Decrypt(pass));
  EXPECT_FALSE(locked->Encrypted);
  EXPECT_FALSE(locked->Decrypt(testing::Text("anything")));  // already open
  const auto& a = *std::get<std::shared_ptr<rsa::PrivateKey>>(key->Secret);
  const auto& b = *std::get<std::shared_ptr<rsa::PrivateKey>>(locked->Secret);
  EXPECT_EQ(a.D, b.D);
  // The locked key was read from written bytes, so its primes are in the swapped order.
  EXPECT_EQ(a.Primes[0], b.Primes[1]);
}

TEST(PrivateKeyTest, StubsCarryNoSecret) {
  const Wire public_body = testing::RSAPublicBody();
  // The two stubs differ in their last mode byte, and the second also carries a length of 20 with
  // that many bytes.
  const Wire stub_bytes = Hex("fe096502474e5501");
  const Wire card = Cat({Hex("fe096502474e5502"), {20}, Wire(20, 7)});
  for (const Wire& tail : {stub_bytes, card}) {
    auto key = testing::ReadAs<PrivateKey>(Packet(5, Cat({public_body, tail})));
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->Encrypted);
    EXPECT_FALSE(key->HasSecret());
    // Decrypt succeeds here without doing anything, because a stub is not marked as encrypted.
    // Success therefore does not imply a usable secret; HasSecret has to be asked.
    EXPECT_FALSE(key->Decrypt(testing::Text("x")));
    EXPECT_FALSE(key->HasSecret());
    // Both forms are written as the first one, so the 20 extra bytes of the second are lost on a
    // round trip.
    EXPECT_EQ(testing::Written(*key), Packet(5, Cat({public_body, stub_bytes})));
  }
}

TEST(PrivateKeyTest, Refusals) {
  const Wire public_body = testing::RSAPublicBody();
  const Wire salted = Hex("01020102030405060708");  // salted SHA-1
  // The tails fail at successive points: an old protection byte, an unsupported cipher, and an IV
  // of 15 bytes where AES needs 16. The last is unprotected, but the three bytes after its zero
  // are too few for the RSA secret integers.
  struct Case {
    Wire tail;
    const char* error;
  } cases[] = {
      {Hex("01"), "openpgp: unsupported feature: deprecated s2k function in private key"},
      {Cat({Hex("fe04"), salted, Wire(8, 0)}),
       "openpgp: unsupported feature: unsupported cipher in private key: 4"},
      {Cat({Hex("fe07"), salted, Wire(15, 0)}), "unexpected EOF"},
      {Hex("00000000"), "unexpected EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::ParseError(Packet(5, Cat({public_body, c.tail}))), c.error);

  // Parsing accepts this key because the IV is complete and the ciphertext is not examined yet.
  // Its 10 bytes cannot even hold the 20-byte SHA-1 checksum that protection byte fe calls for,
  // which Decrypt then reports.
  auto protected_key = testing::ReadAs<PrivateKey>(Packet(5, Cat({public_body, Hex("fe07"), salted, Wire(16, 0), Wire(10, 1)})));
  ASSERT_NE(protected_key, nullptr);
  EXPECT_EQ(protected_key->Decrypt(testing::Text("x")).Message(),
            "openpgp: invalid data: truncated private key data");

  PrivateKey empty;
  EXPECT_EQ(empty.Encrypt(testing::Text("x"), nullptr).Message(),
            "openpgp: invalid argument: there is no private key to encrypt");
}

TEST(EdDSAPrivateKeyTest, SeedLengthAndPublicPoint) {
  const Wire public_body = testing::EdDSAPublicBody(testing::EdDSASeed());
  const Wire short_seed(31, 0x42);
  // The checksum over the short seed is valid, so the refusal comes from the length check alone.
  EXPECT_EQ(testing::ParseError(Packet(5, Cat({public_body, {0}, testing::Checksummed(Mpi(short_seed))}))),
            "openpgp: unsupported feature: Unexpected EdDSA private key length: 31");

  auto key = testing::ReadAs<PrivateKey>(testing::EdDSASecretKeyPacket());
  ASSERT_NE(key, nullptr);
  // This refers to the object the key itself holds, so the change made to it below is what the
  // second Sign sees.
  auto& eddsa = *std::get<std::shared_ptr<EdDSAPrivateKey>>(key->Secret);
  base::Result<EdDSAPrivateKey::Values> sig = eddsa.Sign(Hex("0102"));
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->R.size(), 32u);
  EXPECT_EQ(sig->S.size(), 32u);
  // Flipping one bit of the stored public point leaves the seed untouched. Sign has to notice that
  // the two halves no longer belong together and return an error instead of a signature.
  eddsa.pub.edk.p.bytes[5] ^= 1;
  EXPECT_EQ(eddsa.Sign(Hex("0102")).error().Message(),
            "openpgp: unsupported feature: EdDSA: Private key does not match public key.");
}

}  // namespace
}  // namespace packet
