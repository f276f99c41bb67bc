/*
 * Checks the opening, extracting and verifying of armoured signatures against messages signed on
 * the spot with a fixed key. The fixture installs the PGP reader, so the first tests can go
 * through the generic signature calls and reach the PGP code by way of it. The remaining tests use
 * the proof checks' opener, which must agree with the generic one, and the direct verification
 * against a bundle.
 */
#include "libob/pgp/parsed_sig.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "crypto/openpgp/testing/entities.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/pgp/sig_opener.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

using packet::testing::Cat;
using packet::testing::Wire;
namespace ot = openpgp::testing;

Wire Identity(const packet::PrivateKey& key, std::string_view id) {
  return Cat({ot::UserIdPacket(id), ot::UserIdSig(id, key, key, packet::SigTypePositiveCert)});
}

// Built from the public part alone, which is what a verifier would have.
std::shared_ptr<PGPKeyBundle> Bundle(const packet::PrivateKey& key, std::string_view id) {
  ReadKeyResult r = ReadOneKeyFromBytes(Cat({ot::PublicPart(key), Identity(key, id)}));
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

// An armoured message holding `payload`, signed by `key`.
std::string SignedMessage(std::shared_ptr<packet::PrivateKey> key, std::string_view payload) {
  auto signer = ot::MustReadEntity(Cat({ot::Bytes(*key), Identity(*key, "Signer <s@x>")}));
  streams::BufferWriter out;
  auto armored = armor::Encode(out, "PGP MESSAGE", {});
  EXPECT_TRUE(armored.ok());
  // The signing time is fixed, so the signature doesn't depend on the clock.
  const packet::Config config = ot::ConfigAt(1500000000);
  auto writer = openpgp::AttachedSign(std::move(*armored), *signer, nullptr, &config);
  EXPECT_TRUE(writer.ok()) << writer.error().Message();
  EXPECT_FALSE((*writer)->Write(payload));
  // Close completes the message by writing the signature and the end of the armour, so the buffer
  // may be read only after it.
  EXPECT_FALSE((*writer)->Close());
  return std::string(out.bytes().begin(), out.bytes().end());
}

std::string Sha256Hex(const base::Bytes& bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return oxbeam1::HexEncode(std::span<const uint8_t>(digest, sizeof digest));
}

class ParsedSigTest : public ::testing::Test {
 protected:
  ParsedSigTest() { InstallPGPSigReader(); }
  // The reader is a global setting; clearing it keeps one test's choice from reaching the next.
  ~ParsedSigTest() override { SetPGPSigReader(nullptr); }

  std::shared_ptr<packet::PrivateKey> key_ = ot::EdDSAKey(0x42);
  const std::string payload_ = "the signed payload";
  // Members are initialised in the order of declaration, so key_ and payload_ have to stand above
  // this one.
  const std::string sig_ = SignedMessage(key_, payload_);
};

TEST_F(ParsedSigTest, OpensExtractsAndAssertsThroughTheGenericCalls) {
  // Without its last line end, as cleaned text is.
  base::Result<OpenedSignature> opened = OpenSig(sig_.substr(0, sig_.size() - 1));
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  // The ID is the SHA-256 of the decoded body in hex with one suffix byte: 64 digits plus "0f", 66
  // in all.
  EXPECT_EQ(opened->id.String(), Sha256Hex(opened->body) + "0f");

  base::Result<ExtractedSignature> extracted = SigExtractPayloadAndKID(sig_);
  ASSERT_TRUE(extracted.ok()) << extracted.error().Message();
  EXPECT_EQ(std::string(extracted->payload.begin(), extracted->payload.end()), payload_);
  EXPECT_FALSE(extracted->kid.Exists());
  EXPECT_EQ(extracted->id, opened->id);

  base::Result<oxbeam1::SigID> asserted = SigAssertPayload(sig_, base::AsBytes(payload_));
  ASSERT_TRUE(asserted.ok()) << asserted.error().Message();
  EXPECT_EQ(*asserted, opened->id);
  EXPECT_EQ(SigAssertPayload(sig_, base::AsBytes(std::string_view("other"))).error().Message(),
            "Signature did not contain expected text");

  // Exclamation marks aren't base64 characters, so the armour has a proper frame but an
  // undecodable body.
  EXPECT_FALSE(OpenSig("-----BEGIN PGP MESSAGE-----\n\n!!!!\n-----END PGP MESSAGE-----\n").ok());
  SetPGPSigReader(nullptr);
  // With no reader installed, the generic call refuses a signature that it opened a moment ago.
  EXPECT_EQ(OpenSig(sig_).error().Message(), "PGP signatures cannot be read by this client");
}

TEST_F(ParsedSigTest, ProofChecksOpenWhatTheGenericReaderOpens) {
  base::Result<OpenedSignature> generic = OpenSig(sig_);
  ASSERT_TRUE(generic.ok()) << generic.error().Message();
  SetPGPSigReader(nullptr);  // the opener needs no installed reader
  PGPOpenSigOpener opener;
  // Called through the base class, as the checks would do it.
  pvl::PGPSigOpener& seen_by_checks = opener;
  base::Result<OpenedSignature> opened = seen_by_checks.OpenPGPSig(sig_);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(opened->body, generic->body);
  EXPECT_EQ(opened->id, generic->id);
  EXPECT_FALSE(seen_by_checks.OpenPGPSig("-----BEGIN PGP MESSAGE-----\n\n!!!!\n-----END PGP MESSAGE-----\n").ok());
}

TEST_F(ParsedSigTest, Verify) {
  base::Result<ParsedSig> sig = PGPOpenSig(sig_);
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  ASSERT_FALSE(sig->Verify(*Bundle(*key_, "Signer <s@x>")));
  EXPECT_EQ(std::string(sig->LiteralData.begin(), sig->LiteralData.end()), payload_);
  ASSERT_NE(sig->MD, nullptr);
  EXPECT_TRUE(sig->MD->IsSigned);

  // Another key cannot name the signer.
  base::Result<ParsedSig> again = PGPOpenSig(sig_);
  ASSERT_TRUE(again.ok());
  // The ring holds just the other key, so no signer is found and the error is the unsigned one,
  // not "Got wrong SignedBy key".
  EXPECT_EQ(again->Verify(*Bundle(*ot::EdDSAKey(0x43), "Other <o@x>")).Message(), "Message wasn't signed");
}

}  // namespace
}  // namespace libob
