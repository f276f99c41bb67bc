#include "libob/gpg/gpg_key.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

#include "crypto/openpgp/testing/entities.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/gpg/gpg_cli.h"

namespace libob {
namespace {

// Signs with a counter, so that two signatures of one payload differ.
class FakeGpg : public GpgCLI {
 public:
  FakeGpg() : GpgCLI(nullptr) {}
  base::Result<std::string> Sign(const PGPFingerprint& fp, std::span<const uint8_t> payload) override {
    // Fails before anything is recorded, so a failed call does not move the counter.
    if (fail) return base::Error(std::make_shared<GpgError>("exit status 2"));
    fps.push_back(fp);
    payloads.emplace_back(payload.begin(), payload.end());
    // The payload is already stored at this point, so the first signature is number 1.
    return "gpg signature " + std::to_string(payloads.size());
  }
  bool fail = false;
  std::vector<PGPFingerprint> fps;
  std::vector<std::string> payloads;
};

class FakeUI : public GPGUI {
 public:
  base::Result<std::string> Sign(const base::Context&, const oxbeam1::SignArg& arg) override {
    args.push_back(arg);
    return std::string("ui signature");
  }
  std::vector<oxbeam1::SignArg> args;
};

class GPGKeyTest : public ::testing::Test {
 protected:
  GPGKeyTest() {
    // The lambda captures this and reads gpg_ when it is called, so it must not run once the
    // fixture is gone. Members are built before this body runs: gpg_ is ready by then, and t_
    // already exists when the hook is set.
    Makers().NewGpgCLI = [this](GlobalContext&) { return gpg_; };
  }

  oxbeam1::SigID PayloadID(std::string_view payload) {
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest;
    // Hashes with OpenSSL directly, not through hashes::Digest, so the expected ID does not rest
    // on the same call as the code under test.
    SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest.data());
    return oxbeam1::SigIDFromSlice(digest).value();
  }

  testing::APITestContext t_;
  std::shared_ptr<FakeGpg> gpg_ = std::make_shared<FakeGpg>();
  std::shared_ptr<FakeUI> ui_ = std::make_shared<FakeUI>();
  const PGPFingerprint fp_ = PGPFingerprintFromHex("000102030405060708090a0b0c0d0e0f10111213").value();
  const oxbeam1::KID kid_{"0120" + std::string(64, 'c') + "0a"};
};

TEST_F(GPGKeyTest, OnlySigns) {
  const GPGKey key(fp_, kid_);
  EXPECT_FALSE(key.CanDecrypt());
  EXPECT_FALSE(key.CanEncrypt());
  EXPECT_TRUE(key.CanSign());
  EXPECT_TRUE(key.HasSecretKey());
  EXPECT_FALSE(key.CheckSecretKey());
  EXPECT_EQ(key.GetAlgoType(), 0);
  EXPECT_EQ(key.VerboseDescription(), "");
  EXPECT_EQ(key.Encode(), "");
  EXPECT_EQ(key.GetKID(), kid_);
  EXPECT_EQ(key.GetBinaryKID(), kid_.ToBinaryKID());
  EXPECT_EQ(key.GetFingerprintP(), fp_);
  const base::Context ctx = base::Context::Background();
  EXPECT_EQ(key.DecryptFromString("x").error().Message(), "DecryptFromString not implemented");
  EXPECT_EQ(key.EncryptToString({}, nullptr).error().Message(), "EncryptToString not implemented");
  EXPECT_EQ(key.ExportPublicAndPrivate().error().Message(), "ExportPublicAndPrivate not implemented for GPGKey");
  EXPECT_EQ(key.VerifyString(ctx, "s", {}).error().Message(), "VerifyString not implemented");
  EXPECT_EQ(key.VerifyStringAndExtract(ctx, "s").error().Message(), "VerifyStringAndExtract not implemented");
  base::Result<NaclSecretBoxKey> secret = key.SecretSymmetricKey(EncryptionReason());
  EXPECT_TRUE(base::isType<KeyCannotEncryptError>(secret.error()));
  // The key comes with the error: all zeros.
  NaclSecretBoxKey ones;
  std::fill(ones.mutable_span().begin(), ones.mutable_span().end(), 1);
  // value_or would hand back `ones` if the result held no key, so equality with a default-made key
  // shows that one came with the error.
  EXPECT_TRUE(secret.value_or(ones) == NaclSecretBoxKey());
}

TEST_F(GPGKeyTest, SignsThroughGPGWithTheIDOfThePayload) {
  // Not a CLI client: the delegate is never asked.
  const GPGKey key(fp_, kid_, ui_, oxbeam1::ClientType::GUI_MAIN, &t_.g());
  base::Result<SignedString> one = key.SignToString(base::AsBytes(std::string_view("payload")));
  // The same payload is signed twice: the counter makes the signatures differ, while the two IDs
  // must agree.
  base::Result<SignedString> two = key.SignToString(base::AsBytes(std::string_view("payload")));
  ASSERT_TRUE(one.ok()) << one.error().Message();
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(one->sig, "gpg signature 1");
  EXPECT_NE(one->sig, two->sig);
  EXPECT_EQ(one->id, PayloadID("payload"));
  EXPECT_EQ(two->id, one->id);
  EXPECT_EQ(gpg_->fps, (std::vector<PGPFingerprint>{fp_, fp_}));
  EXPECT_EQ(gpg_->payloads[0], "payload");
  EXPECT_TRUE(ui_->args.empty());
  const std::string log = t_.AllLogText();
  EXPECT_NE(log.find("+ GPGKey Signing payload"), std::string::npos) << log;
  EXPECT_NE(log.find("| GPGKey sign in-process; let's hope for the best!"), std::string::npos);

  // The program's failure comes back unchanged.
  gpg_->fail = true;
  // An empty payload is enough, since the fake fails before it reads the payload.
  base::Result<SignedString> failed = key.SignToString({});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(base::isType<GpgError>(failed.error()));
  EXPECT_EQ(failed.error().Message(), "GPG error: exit status 2");
  EXPECT_NE(t_.AllLogText().find("- GPGKey Signing -> GPG error: exit status 2"), std::string::npos);
}

TEST_F(GPGKeyTest, ACommandLineClientSignsThroughItsDelegate) {
  const GPGKey key(fp_, kid_, ui_, oxbeam1::ClientType::CLI, &t_.g());
  base::Result<SignedString> signed_ = key.SignToString(base::AsBytes(std::string_view("msg")));
  ASSERT_TRUE(signed_.ok()) << signed_.error().Message();
  EXPECT_EQ(signed_->sig, "ui signature");
  EXPECT_EQ(signed_->id, PayloadID("msg"));
  ASSERT_EQ(ui_->args.size(), 1u);
  // The delegate gets the payload itself, not its digest, and the fingerprint as raw bytes, not
  // hex.
  EXPECT_EQ(ui_->args[0].Msg, base::Bytes(base::AsBytes(std::string_view("msg"))));
  EXPECT_EQ(ui_->args[0].Fingerprint, base::Bytes(fp_.bytes().data(), fp_.bytes().size()));
  // The delegate's route must leave the local program untouched.
  EXPECT_TRUE(gpg_->payloads.empty());
  EXPECT_NE(t_.AllLogText().find("| GPGKey reverse delegate to CLI"), std::string::npos);

  // Without a delegate there is nothing to sign with.
  EXPECT_FALSE(GPGKey(fp_, kid_, nullptr, oxbeam1::ClientType::CLI, &t_.g()).SignToString({}).ok());
}

TEST_F(GPGKeyTest, NoGPGClient) {
  // Undoes the fixture's hook before a new context is built, so the key finds no client. The type
  // NONE leads to the in-process path, where the missing client is reported as
  // GPGUnavailableError.
  Makers().NewGpgCLI = nullptr;
  testing::APITestContext t;
  base::Result<SignedString> r = GPGKey(fp_, kid_, nullptr, oxbeam1::ClientType::NONE, &t.g()).SignToString({});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::isType<GPGUnavailableError>(r.error()));
}

TEST_F(GPGKeyTest, ABundleWithoutItsSecretSignsThroughGPG) {
  // The bundle is made from the public half alone, so it cannot sign until the fallback is set.
  PGPKeyBundle bundle(openpgp::testing::MustReadEntity(openpgp::testing::SimpleKey().Public()));
  EXPECT_FALSE(bundle.CanSign());
  InitGPGKey(bundle);
  EXPECT_TRUE(bundle.CanSign());
  const auto* made = dynamic_cast<const GPGKey*>(bundle.GPGFallbackKey.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetFingerprintP(), bundle.GetFingerprint());
  EXPECT_EQ(made->GetKID(), bundle.GetKID());
  // With no context of its own this key would turn to the process-wide one, so it is inspected but
  // not used to sign; the replacement below is tied to t_.
  EXPECT_EQ(made->GStrict(), nullptr);

  // The same key, held by this test's context, signs with the fake program.
  bundle.GPGFallbackKey = std::make_shared<GPGKey>(bundle.GetFingerprint(), bundle.GetKID(), nullptr,
                                                   oxbeam1::ClientType::NONE, &t_.g());
  base::Result<SignedString> sig = bundle.SignToString(base::AsBytes(std::string_view("payload")));
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_EQ(sig->sig, "gpg signature 1");
  EXPECT_EQ(sig->id, PayloadID("payload"));
  // One entry means that one signature by the bundle asked GPG just once, with the primary key's
  // fingerprint.
  EXPECT_EQ(gpg_->fps, (std::vector<PGPFingerprint>{bundle.GetFingerprint()}));

  // The fallback's failure is the result.
  gpg_->fail = true;
  sig = bundle.SignToString({});
  ASSERT_FALSE(sig.ok());
  EXPECT_TRUE(base::isType<GpgError>(sig.error()));
}

}  // namespace
}  // namespace libob
