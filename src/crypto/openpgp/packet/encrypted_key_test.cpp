/*
 * Checks that a session key survives the trip from a sender's block through packet bytes to
 * Decrypt. SessionBlock makes the plaintext for the RSA and ECDH cases alike, so these differ just
 * in how the block is sealed and laid out in the body. Decrypt stores its results in the packet
 * object, so CipherFunc and Key mean something only after that call.
 */
#include "crypto/openpgp/packet/encrypted_key.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/packet/testing/keys.h"

namespace packet {
namespace {

using testing::Cat;
using testing::Hex;
using testing::Mpi;
using testing::Packet;
using testing::Wire;

using testing::KeyIdBytes;

// Cipher byte, key and checksum, as the sender encrypts them.
Wire SessionBlock(uint8_t cipher, const Wire& key, int checksum_offset = 0) {
  // The checksum covers the key alone, not the cipher byte, and goes out high byte first. A
  // nonzero offset gives a block that decrypts properly but fails the comparison.
  const uint16_t sum = static_cast<uint16_t>(checksumKeyMaterial(key) + checksum_offset);
  return Cat({{cipher}, key, {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}});
}

Wire RSAEncrypted(const PrivateKey& key, const Wire& block) {
  return testing::RSAEncryptedKeyPacket(key, block);
}

TEST(EncryptedKeyTest, RSASessionKeys) {
  auto key = testing::ReadAs<PrivateKey>(testing::RSASecretKeyPacket());
  ASSERT_NE(key, nullptr);
  const Wire session(32, 0x33);
  const Wire packet = RSAEncrypted(*key, SessionBlock(CipherAES256, session));
  auto ek = testing::ReadAs<EncryptedKey>(packet);
  ASSERT_NE(ek, nullptr);
  EXPECT_EQ(ek->KeyId, key->KeyId);
  EXPECT_EQ(ek->Algo, PubKeyAlgoRSA);
  ASSERT_FALSE(ek->Decrypt(*key, nullptr));
  EXPECT_EQ(ek->CipherFunc, CipherAES256);
  EXPECT_EQ(Wire(ek->Key.begin(), ek->Key.end()), session);
  // Decrypt must leave the encrypted MPI as it was read, or writing the packet afterwards would
  // not give the same bytes.
  EXPECT_EQ(testing::Written(*ek), packet);

  auto bad = testing::ReadAs<EncryptedKey>(RSAEncrypted(*key, SessionBlock(CipherAES128, Wire(16, 1), 1)));
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->Decrypt(*key, nullptr).Message(), "openpgp: invalid data: EncryptedKey checksum incorrect");
  // The cipher and key are filled in before the checksum is compared, so they hold values even
  // after a failure. Callers have to go by the returned error, not by a nonempty Key.
  EXPECT_EQ(bad->CipherFunc, CipherAES128);
  EXPECT_EQ(bad->Key.size(), 16u);
}

Wire ECDHSecretKey(const elliptic::KeyPair& pair, uint8_t kdf_hash) {
  const elliptic::Curve& curve = elliptic::P256();
  const base::Bytes point = elliptic::Marshal(curve, pair.point.X, pair.point.Y);
  const Wire oid = Hex("2a8648ce3d030107");
  // The curve OID follows its length, 8. The KDF field is three bytes long: reserved value 1, hash
  // and cipher. The zero after it marks the secret part as unprotected.
  return Packet(7, Cat({testing::KeyHead(PubKeyAlgoECDH), {8}, oid, Mpi(Wire(point.begin(), point.end())),
                        {3, 1, kdf_hash, CipherAES128}, {0}, testing::Checksummed(Mpi(pair.d))}));
}

TEST(EncryptedKeyTest, ECDHSessionKeys) {
  base::Result<elliptic::KeyPair> pair = elliptic::GenerateKey(elliptic::P256(), entropy::System());
  ASSERT_TRUE(pair.ok());
  auto key = testing::ReadAs<PrivateKey>(ECDHSecretKey(*pair, 8));
  ASSERT_NE(key, nullptr);
  const base::Bytes params = ECDHKdfParams(*key);
  // 54 is 9 bytes of OID with its length, 1 of algorithm, 4 of KDF field, 20 of fixed text and 20
  // of fingerprint.
  ASSERT_EQ(params.size(), 54u);
  EXPECT_EQ(Wire(params.begin(), params.begin() + 14), Hex("082a8648ce3d0301071203010807"));
  EXPECT_EQ(std::string(params.begin() + 14, params.begin() + 34), "Anonymous Sender    ");
  EXPECT_TRUE(std::equal(params.begin() + 34, params.end(), key->Fingerprint.begin()));

  const Wire session(16, 0x44);
  // Both sides must feed the same parameters to the key derivation. SHA-256 and 16 match the hash
  // id 8 and AES-128 that the key declares.
  base::Result<ecdh::PublicKey::Encrypted> sealed = std::get<ecdh::PublicKey>(key->Key).Encrypt(
      entropy::System(), params, SessionBlock(CipherAES128, session), hashes::Kind::kSHA256, 16);
  ASSERT_TRUE(sealed.ok());
  const base::Bytes v = elliptic::Marshal(elliptic::P256(), sealed->vx, sealed->vy);
  const Wire body = Cat({{3}, KeyIdBytes(key->KeyId), {PubKeyAlgoECDH}, Mpi(Wire(v.begin(), v.end())),
                         {static_cast<uint8_t>(sealed->wrapped.size())},
                         Wire(sealed->wrapped.begin(), sealed->wrapped.end())});
  auto ek = testing::ReadAs<EncryptedKey>(Packet(1, body));
  ASSERT_NE(ek, nullptr);
  ASSERT_FALSE(ek->Decrypt(*key, nullptr));
  EXPECT_EQ(ek->CipherFunc, CipherAES128);
  EXPECT_EQ(Wire(ek->Key.begin(), ek->Key.end()), session);
  streams::BufferWriter w;
  EXPECT_EQ(ek->Serialize(w).Message(),
            "openpgp: invalid argument: don't know how to serialize encrypted key type 18");

  // An unknown hash id does not stop the key from parsing; it is refused when Decrypt needs the
  // hash.
  auto odd_hash = testing::ReadAs<PrivateKey>(ECDHSecretKey(*pair, 99));
  ASSERT_NE(odd_hash, nullptr);
  EXPECT_EQ(ek->Decrypt(*odd_hash, nullptr).Message(),
            "openpgp: invalid argument: invalid hash id in private key");
}

TEST(EncryptedKeyTest, VersionsAndAlgorithms) {
  const Wire v2 = Packet(1, Cat({{2}, Wire(8, 0), {PubKeyAlgoRSA}, Mpi(Hex("01"))}));
  Reader reader(testing::Source(Cat({v2, Packet(13, testing::Text("next"))})));
  base::Result<PacketPtr> first = reader.Next();
  EXPECT_EQ(first.error().Message(), "openpgp: unsupported feature: unknown EncryptedKey version 2");
  // If the rest of the refused body stayed in the stream, this read could start in the middle of
  // it instead of at the next tag byte.
  EXPECT_TRUE(reader.Next().ok());  // drained

  // An algorithm that cannot encrypt still parses, with its MPIs left empty.
  auto dsa = testing::ReadAs<EncryptedKey>(Packet(1, Cat({{3}, Wire(8, 0), {PubKeyAlgoDSA}, Hex("0102")})));
  ASSERT_NE(dsa, nullptr);
  EXPECT_TRUE(dsa->encryptedMPI1.bytes.empty());
}

}  // namespace
}  // namespace packet
