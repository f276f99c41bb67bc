/*
 * Signs messages with AttachedSign and reads them back with ReadMessage, checking the packet
 * layout, the literal data's fields, the armoured form and the keys that must be refused. Signer
 * gives an entity with one Ed25519 key, and SignedMessage writes through a Sink and returns the
 * bytes. The signature is judged only after the body has been read to its end, so each test drains
 * UnverifiedBody before looking at SignatureError.
 */
#include <gtest/gtest.h>

#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/read.h"
#include "crypto/openpgp/testing/entities.h"

namespace openpgp {
namespace {

using testing::Cat;
using testing::Wire;

// Collects the message and notes that it was closed.
class Sink : public streams::WriteCloser {
 public:
  // AttachedSign takes ownership of the sink and destroys it with the writer, so the results live
  // with the caller; both pointers must outlive the sink.
  explicit Sink(Wire* out, bool* closed) : out_(out), closed_(closed) {}
  using streams::Writer::Write;
  base::Error Write(std::span<const uint8_t> data) override {
    out_->insert(out_->end(), data.begin(), data.end());
    return {};
  }
  base::Error Close() override {
    *closed_ = true;
    return {};
  }

 private:
  Wire* out_;
  bool* closed_;
};

// Always the same key, so signer and reader agree; without secret the entity can verify but not
// sign.
std::shared_ptr<Entity> Signer(bool secret = true) {
  auto primary = testing::EdDSAKey(0x42);
  return testing::MustReadEntity(Cat({secret ? testing::Bytes(*primary) : testing::PublicPart(*primary),
                                      testing::UserIdPacket("Alice"),
                                      testing::UserIdSig("Alice", *primary, *primary, packet::SigTypePositiveCert)}));
}

base::Result<Wire> SignedMessage(const Entity& signer, std::string_view data, const FileHints* hints,
                                 bool* closed = nullptr) {
  // Declared before the writer, whose sink points at it, and so destroyed after it.
  Wire out;
  bool unused = false;
  const packet::Config config = testing::ConfigAt(testing::kNow);
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<streams::WriteCloser> w,
                        AttachedSign(std::make_unique<Sink>(&out, closed ? closed : &unused), signer, hints,
                                     &config));
  TARN_RETURN_IF_ERROR(w->Write(data));
  // The signature is not written until Close; without it the message would end after the literal
  // data.
  TARN_RETURN_IF_ERROR(w->Close());
  return out;
}

TEST(AttachedSignTest, ReadsBackVerified) {
  auto signer = Signer();
  ASSERT_NE(signer, nullptr);
  bool closed = false;
  base::Result<Wire> message = SignedMessage(*signer, "abc", nullptr, &closed);
  ASSERT_TRUE(message.ok()) << message.error().Message();
  EXPECT_TRUE(closed);

  // One-pass signature (15 bytes), literal data in partial lengths, signature.
  ASSERT_GT(message->size(), 15u);
  EXPECT_EQ((*message)[0], 0xC4);
  EXPECT_EQ((*message)[1], 13);
  EXPECT_EQ((*message)[15], 0xCB);
  EXPECT_GE((*message)[16], 224);  // a partial body length
  EXPECT_LT((*message)[16], 255);

  EntityList ring;
  ring.entities.push_back(signer);
  auto md = ReadMessage(packet::testing::Source(*message), ring, nullptr, nullptr);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  EXPECT_TRUE((*md)->IsSigned);
  ASSERT_TRUE((*md)->SignedBy.has_value());
  EXPECT_EQ((*md)->SignedByKeyId, signer->PrimaryKey->KeyId);
  // Reading to the end is what feeds the hash and reaches the signature packet that follows the
  // contents.
  base::Result<base::Bytes> body = streams::ReadAll(*(*md)->UnverifiedBody);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->view(), "abc");
  EXPECT_FALSE((*md)->SignatureError) << (*md)->SignatureError.Message();
  ASSERT_NE((*md)->Signature, nullptr);
  EXPECT_EQ((*md)->Signature->Hash, hashes::Kind::kSHA512);
  EXPECT_EQ((*md)->Signature->SigType, packet::SigTypeBinary);
  EXPECT_EQ((*md)->Signature->CreationTime.Unix(), testing::kNow);
  // With null hints the literal data says text and carries no time.
  EXPECT_EQ((*md)->LiteralData->Time, 0u);
  EXPECT_FALSE((*md)->LiteralData->IsBinary);

  // Tampered contents fail the check; a ring without the signer checks nothing.
  Wire tampered = *message;
  // Length bytes stand between chunks, so a search for the whole "abc" could find nothing.
  const Wire abc = {'a', 'b'};  // the first chunk of the contents
  auto at = std::search(tampered.begin(), tampered.end(), abc.begin(), abc.end());
  ASSERT_NE(at, tampered.end());
  *at ^= 0x01;
  auto bad = ReadMessage(packet::testing::Source(tampered), ring, nullptr, nullptr);
  // Opening the message still succeeds; the damage shows up only in SignatureError, once the body
  // has been read.
  ASSERT_TRUE(bad.ok());
  ASSERT_TRUE(streams::ReadAll(*(*bad)->UnverifiedBody).ok());
  EXPECT_TRUE((*bad)->SignatureError);
  EntityList empty;
  // Without the key the message still counts as signed, but SignedBy stays empty.
  auto unknown = ReadMessage(packet::testing::Source(*message), empty, nullptr, nullptr);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE((*unknown)->IsSigned);
  EXPECT_FALSE((*unknown)->SignedBy.has_value());
}

TEST(AttachedSignTest, HintsGoIntoTheLiteralData) {
  auto signer = Signer();
  const FileHints hints{.IsBinary = true, .FileName = "f.txt", .ModTime = base::Time::FromUnix(12345)};
  // Partial body lengths are powers of two, and 5000 bytes plus the 11-byte literal header are not
  // one, so the contents span several chunks.
  base::Result<Wire> message = SignedMessage(*signer, std::string(5000, 'x'), &hints);
  ASSERT_TRUE(message.ok()) << message.error().Message();
  EntityList ring;
  ring.entities.push_back(signer);
  auto md = ReadMessage(packet::testing::Source(*message), ring, nullptr, nullptr);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  EXPECT_TRUE((*md)->LiteralData->IsBinary);
  EXPECT_EQ((*md)->LiteralData->FileName, "f.txt");
  EXPECT_EQ((*md)->LiteralData->Time, 12345u);
  ASSERT_EQ(streams::ReadAll(*(*md)->UnverifiedBody)->size(), 5000u);
  EXPECT_FALSE((*md)->SignatureError);
}

TEST(AttachedSignTest, ArmouredRoundTrip) {
  auto signer = Signer();
  streams::BufferWriter text;
  auto armoured = armor::Encode(text, "PGP MESSAGE", {});
  ASSERT_TRUE(armoured.ok());
  // With a null config AttachedSign falls back to a default one, so this signature carries the
  // default clock's time.
  auto w = AttachedSign(std::move(*armoured), *signer, nullptr, nullptr);
  ASSERT_TRUE(w.ok()) << w.error().Message();
  ASSERT_FALSE((*w)->Write(std::string_view("armoured contents")));
  // One Close runs through the chain: the literal packet, the signature and then the armour, whose
  // closing line is checked next.
  ASSERT_FALSE((*w)->Close());
  EXPECT_TRUE(text.bytes().view().ends_with("-----END PGP MESSAGE-----\n"));

  auto block = armor::Decode(std::make_shared<streams::BytesReader>(text.bytes().view()));
  ASSERT_TRUE(block.ok());
  EntityList ring;
  ring.entities.push_back(signer);
  auto md = ReadMessage((*block)->Body, ring, nullptr, nullptr);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  EXPECT_EQ(streams::ReadAll(*(*md)->UnverifiedBody)->view(), "armoured contents");
  EXPECT_FALSE((*md)->SignatureError);
}

// Three entities that cannot sign: one without secret keys, one locked, and one whose only key is
// flagged for certification alone. All are refused by the key lookup with the same message, before
// any packet is written.
TEST(AttachedSignTest, NeedsAnUnlockedSigningKey) {
  auto public_only = Signer(false);
  auto locked = Signer();
  locked->PrivateKey->Encrypted = true;
  auto withheld = testing::EdDSAKey(0x42);
  auto no_sign_flag = testing::MustReadEntity(
      Cat({testing::Bytes(*withheld), testing::UserIdPacket("Alice"),
           testing::UserIdSig("Alice", *withheld, *withheld, packet::SigTypePositiveCert,
                              {.flags = KeyFlagCertify})}));
  for (const auto& e : {public_only, locked, no_sign_flag}) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(SignedMessage(*e, "x", nullptr).error().Message(),
              "openpgp: invalid argument: no valid signing keys");
  }
}

}  // namespace
}  // namespace openpgp
