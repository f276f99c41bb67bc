/*
 * Signs a fixed payload with deterministic test keys and checks the result in two independent
 * ways: with the library's own reader and, where it is installed, with the gpg program. Key
 * supplies the same identity in secret or public form, so one side signs and the other verifies.
 * Dearmor recovers the binary message, over which the signature ID is recomputed. The remaining
 * tests cover a bundle without a secret key and the empty key ring.
 */
#include "libob/pgp/simple_sign.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>

#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/testing/entities.h"
#include "ioutil/fs.h"
#include "libob/errors/key_errors.h"
#include "libob/pgp/key_bundle.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

using packet::testing::Cat;
using packet::testing::Wire;
namespace ot = openpgp::testing;

// Builds a one-key bundle from raw packets: the key, a user ID and the self-signature over that
// ID. Both forms are built from the value 0x42 and carry the same user ID, so what Key(true) signs
// can be checked with Key(false).
std::shared_ptr<PGPKeyBundle> Key(bool secret) {
  auto primary = ot::EdDSAKey(0x42);
  const std::string id = "Alice <alice@example.com>";
  const Wire key = secret ? packet::testing::EdDSASecretKeyPacket(Wire(32, 0x42)) : ot::PublicPart(*primary);
  ReadKeyResult r = ReadOneKeyFromBytes(
      Cat({key, ot::UserIdPacket(id), ot::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert)}));
  // The ASSERT macros need a function returning void, so this helper records a failure with EXPECT
  // and leaves the null check to its caller.
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

// Strips the armour and returns the bytes that were hashed when signing. It also pins the block
// type to PGP MESSAGE.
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
  // Hashing the dearmoured bytes with OpenSSL gives an ID that owes nothing to the hashing layer
  // under test.
  SHA256(binary.data(), binary.size(), digest);
  // The text form of a SigID is the digest with a type suffix.
  EXPECT_EQ(sig->id.String(), oxbeam1::HexEncode(std::span<const uint8_t>(digest, sizeof digest)) + "0f");

  // The library's own reader checks it against the public key.
  auto md = openpgp::ReadMessage(std::make_shared<streams::BytesReader>(binary), *Key(false), nullptr, nullptr);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  // The signature comes after the data in the message, so the body has to be read to its end
  // before the signature fields below mean anything.
  base::Result<base::Bytes> body = streams::ReadAll(*(*md)->UnverifiedBody);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(std::string(body->begin(), body->end()), payload);
  EXPECT_TRUE((*md)->IsSigned);
  EXPECT_FALSE((*md)->SignatureError) << (*md)->SignatureError.Message();
  EXPECT_NE((*md)->Signature, nullptr);
}

// The user's own GPG program, where one is installed, is the reference reader.
TEST(SimpleSignTest, TheInstalledGpgVerifiesIt) {
  if (std::system("command -v gpg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpg installed";
  // A home directory of its own keeps the user's real key ring out of the test and the test key
  // out of that ring.
  base::Result<std::string> home = ioutil::TempDir("", "gpg-home-");
  ASSERT_TRUE(home.ok()) << home.error().Message();
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(*home + "/" + name, std::ios::binary) << text;
    return *home + "/" + name;
  };
  auto gpg = [&](const std::string& args) {
    // The output is discarded; the tests below go by the exit status, where 0 means success.
    return std::system(("gpg --homedir '" + *home + "' --batch --quiet " + args + " >/dev/null 2>&1").c_str());
  };
  const std::string payload = "the payload";
  base::Result<SimpleSignature> mine = SimpleSign(base::AsBytes(payload), *Key(true));
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  // A key gpg was not given: the negative control.
  auto other = ot::EdDSAKey(0x43);
  const std::string bob = "Bob <bob@example.com>";
  ReadKeyResult unknown = ReadOneKeyFromBytes(Cat({packet::testing::EdDSASecretKeyPacket(Wire(32, 0x43)),
                                                   ot::UserIdPacket(bob),
                                                   ot::UserIdSig(bob, *other, *other, packet::SigTypePositiveCert)}));
  ASSERT_FALSE(unknown.err);
  // Same payload and same signing path as the first message, so the two differ in the key alone.
  base::Result<SimpleSignature> theirs = SimpleSign(base::AsBytes(payload), *unknown.bundle);
  ASSERT_TRUE(theirs.ok());

  EXPECT_EQ(gpg("--import '" + write("alice.asc", Key(false)->Encode()) + "'"), 0);
  EXPECT_EQ(gpg("--verify '" + write("mine.asc", mine->armored) + "'"), 0);
  // Must fail: the public key made from 0x43 was not imported, which shows that a zero status
  // above is not given to just any message.
  EXPECT_NE(gpg("--verify '" + write("theirs.asc", theirs->armored) + "'"), 0);
  (void)std::system(("gpgconf --homedir '" + *home + "' --kill all >/dev/null 2>&1").c_str());
  // Comes after the gpgconf call, which stops daemons that gpg may have left running in this
  // directory.
  EXPECT_FALSE(ioutil::RemoveAll(*home));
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
