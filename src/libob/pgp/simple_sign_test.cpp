#include "libob/pgp/simple_sign.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/testing/entities.h"
#include "libob/errors/key_errors.h"
#include "libob/pgp/key_bundle.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

using packet::testing::Cat;
using packet::testing::Wire;
namespace ot = openpgp::testing;

std::shared_ptr<PGPKeyBundle> Key(bool secret) {
  auto primary = ot::EdDSAKey(0x42);
  const std::string id = "Alice <alice@example.com>";
  const Wire key = secret ? packet::testing::EdDSASecretKeyPacket(Wire(32, 0x42)) : ot::PublicPart(*primary);
  ReadKeyResult r = ReadOneKeyFromBytes(
      Cat({key, ot::UserIdPacket(id), ot::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert)}));
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

base::Bytes Dearmor(const std::string& text) {
  base::Result<std::shared_ptr<armor::Block>> block = armor::Decode(std::make_shared<streams::BytesReader>(text));
  EXPECT_TRUE(block.ok());
  EXPECT_EQ((*block)->Type, "PGP MESSAGE");
  base::Result<base::Bytes> body = streams::ReadAll(*(*block)->Body);
  EXPECT_TRUE(body.ok());
  return *body;
}

TEST(SimpleSignTest, SignsAndNamesTheSignatureByTheBinaryMessage) {
  auto bundle = Key(true);
  ASSERT_NE(bundle, nullptr);
  const std::string payload = "the payload";
  base::Result<SimpleSignature> sig = SimpleSign(base::AsBytes(payload), *bundle);
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_TRUE(sig->armored.starts_with("-----BEGIN PGP MESSAGE-----\n"));
  const base::Bytes binary = Dearmor(sig->armored);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(binary.data(), binary.size(), digest);
  // The text form of a SigID is the digest with a type suffix.
  EXPECT_EQ(sig->id.String(), oxbeam1::HexEncode(std::span<const uint8_t>(digest, sizeof digest)) + "0f");

  // The library's own reader checks it against the public key.
  auto md = openpgp::ReadMessage(std::make_shared<streams::BytesReader>(binary), *Key(false), nullptr, nullptr);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  base::Result<base::Bytes> body = streams::ReadAll(*(*md)->UnverifiedBody);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(std::string(body->begin(), body->end()), payload);
  EXPECT_TRUE((*md)->IsSigned);
  EXPECT_FALSE((*md)->SignatureError) << (*md)->SignatureError.Message();
  EXPECT_NE((*md)->Signature, nullptr);
}

TEST(SimpleSignTest, NeedsTheSecretKey) {
  base::Result<SimpleSignature> sig = SimpleSign(base::AsBytes(std::string("x")), *Key(false));
  ASSERT_FALSE(sig.ok());
  EXPECT_TRUE(base::isType<NoSecretKeyError>(sig.error()));
}

TEST(EmptyKeyRingTest, HoldsNothing) {
  EmptyKeyRing ring;
  EXPECT_TRUE(ring.KeysById(1, nullptr).empty());
  EXPECT_TRUE(ring.KeysByIdUsage(1, nullptr, 0xff).empty());
  EXPECT_TRUE(ring.DecryptionKeys().empty());
}

}  // namespace
}  // namespace libob
