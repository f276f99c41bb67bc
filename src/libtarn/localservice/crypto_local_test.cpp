/*
 * Checks how the local crypto component opens client halves and signs, using boxes made directly
 * with libsodium. The decryption tests seal a known half to the fake key of u1, whom the component
 * acts for, or of u2, whose boxes it must not open. Malformed cases start from a good box and
 * damage one field, so the expected error can come from that field alone.
 */
#include "libtarn/localservice/crypto_local.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/errors/decrypt_errors.h"
#include "libtarn/errors/errors.h"
#include "libtarn/localservice/local_users.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

// A client half boxed with libsodium to a device key, as a rekey would.
struct Boxed {
  tarncrypto::TLFEphemeralPublicKey ephemeral;
  EncryptedTLFCryptKeyClientHalf half;
};

// Seals `clear` to the device's public key, worked out from its private key, with a fresh
// ephemeral pair. The ephemeral public key goes back with the box because opening needs it
// together with the device's private key.
Boxed BoxTo(const tarncrypto::CryptPrivateKey& device, const tarncrypto::Byte32& clear) {
  const tarncrypto::Byte32 devicePrivate = device.Data();
  tarncrypto::Byte32 devicePublic{}, ephPublic{}, ephPrivate{};
  EXPECT_EQ(crypto_scalarmult_base(devicePublic.data(), devicePrivate.data()), 0);
  crypto_box_keypair(ephPublic.data(), ephPrivate.data());
  std::vector<uint8_t> nonce(crypto_box_NONCEBYTES);
  randombytes_buf(nonce.data(), nonce.size());
  // The box is 16 bytes of authenticator and 32 of half, 48 in all, which is the length the error
  // texts below expect.
  std::vector<uint8_t> sealed(crypto_box_MACBYTES + clear.size());
  EXPECT_EQ(crypto_box_easy(sealed.data(), clear.data(), clear.size(), nonce.data(), devicePublic.data(),
                            ephPrivate.data()),
            0);
  return {tarncrypto::MakeTLFEphemeralPublicKey(ephPublic),
          EncryptedTLFCryptKeyClientHalf{EncryptionSecretbox, base::Bytes(sealed), base::Bytes(nonce)}};
}

class CryptoLocalTest : public ::testing::Test {
 protected:
  // sodium_init gives 1 when the library is already set up, as it is for later tests in the same
  // process, so only a negative result is a failure.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  CryptoLocal crypto_{tarncodec::NewCodecMsgpack(), MakeLocalUserSigningKeyOrBust("u1"),
                      MakeLocalUserCryptPrivateKeyOrBust("u1")};
  const tarncrypto::Byte32 clear_{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(CryptoLocalTest, OpensABoxSealedToItsKey) {
  Boxed b = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u1"), clear_);
  base::Result<tarncrypto::TLFCryptKeyClientHalf> half = crypto_.DecryptTLFCryptKeyClientHalf(ctx_, b.ephemeral, b.half);
  ASSERT_TRUE(half.ok()) << half.error().Message();
  EXPECT_EQ(half->Data(), clear_);
}

TEST_F(CryptoLocalTest, Failures) {
  Boxed other = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u2"), clear_);
  base::Result<tarncrypto::TLFCryptKeyClientHalf> wrong =
      crypto_.DecryptTLFCryptKeyClientHalf(ctx_, other.ephemeral, other.half);
  EXPECT_TRUE(base::causeIs<libob::DecryptionError>(wrong.error()));

  Boxed shortBox = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u1"), clear_);
  // One byte less leaves 47. The expected text shows that the length is checked before the box is
  // opened, which would give a DecryptionError instead.
  shortBox.half.EncryptedData.pop_back();
  EXPECT_EQ(crypto_.DecryptTLFCryptKeyClientHalf(ctx_, shortBox.ephemeral, shortBox.half).error().Message(),
            "Expected 48 bytes, got 47");

  Boxed badNonce = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u1"), clear_);
  badNonce.half.Nonce.pop_back();
  EXPECT_TRUE(base::causeIs<InvalidNonceError>(
      crypto_.DecryptTLFCryptKeyClientHalf(ctx_, badNonce.ephemeral, badNonce.half).error()));

  Boxed badVersion = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u1"), clear_);
  badVersion.half.Version = EncryptionVer(2);
  EXPECT_TRUE(base::causeIs<UnknownEncryptionVer>(
      crypto_.DecryptTLFCryptKeyClientHalf(ctx_, badVersion.ephemeral, badVersion.half).error()));
}

EncryptedTLFCryptKeyClientAndEphemeral Candidate(const Boxed& b) {
  // The device public key stays at its default, as the component finds its candidate by trying to
  // open each one and does not read that field.
  return {tarncrypto::CryptPublicKey(), b.half, b.ephemeral};
}

TEST_F(CryptoLocalTest, AnyPicksTheFirstThatOpens) {
  Boxed mine = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u1"), clear_);
  Boxed theirs = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u2"), clear_);
  // The box for u2 comes first, so index 1 proves that the failed candidate was passed over and
  // still counted.
  base::Result<OpenedClientHalf> opened =
      crypto_.DecryptTLFCryptKeyClientHalfAny(ctx_, {Candidate(theirs), Candidate(mine)}, false);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(opened->index, 1);
  EXPECT_EQ(opened->clientHalf.Data(), clear_);
}

TEST_F(CryptoLocalTest, AnyFailures) {
  base::Result<OpenedClientHalf> none = crypto_.DecryptTLFCryptKeyClientHalfAny(ctx_, {}, false);
  EXPECT_TRUE(base::causeIs<NoKeysError>(none.error()));
  EXPECT_EQ(none.value().index, -1);

  Boxed malformed = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u1"), clear_);
  malformed.half.EncryptedData.pop_back();
  Boxed theirs = BoxTo(MakeLocalUserCryptPrivateKeyOrBust("u2"), clear_);
  // The malformed box fails first and the box for u2 after it, so the result shows that a later
  // DecryptionError does not replace the length error already kept.
  base::Result<OpenedClientHalf> got =
      crypto_.DecryptTLFCryptKeyClientHalfAny(ctx_, {Candidate(malformed), Candidate(theirs)}, true);
  EXPECT_EQ(got.error().Message(), "Expected 48 bytes, got 47");
  EXPECT_EQ(got.value().index, -1);

  got = crypto_.DecryptTLFCryptKeyClientHalfAny(ctx_, {Candidate(theirs)}, false);
  EXPECT_TRUE(base::causeIs<libob::DecryptionError>(got.error()));
  EXPECT_EQ(got.value().index, -1);
}

TEST_F(CryptoLocalTest, SignsWithTheLocalUsersKey) {
  const std::vector<uint8_t> data{1, 2, 3};
  base::Result<tarncrypto::SignatureInfo> sig = crypto_.Sign(ctx_, data);
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->VerifyingKey.KID(), MakeLocalUserVerifyingKeyOrBust("u1").KID());
  // Verify gives a true value on failure, so false means that the signature matches the data.
  EXPECT_FALSE(tarncrypto::Verify(data, *sig));
}

}  // namespace
}  // namespace libtarn
