/*
 * Signs a fixed byte string with keys built from short names and checks that Verify accepts a
 * signature only with the key, version, signature bytes and data it was made with. Later tests
 * cover the comparison, copy, text and msgpack forms of SignatureInfo, the signer wrapper with its
 * string form, and the way seeds become fake keys. Refusals are checked by the cause of the error
 * or by its exact message. The tests share nothing but the constant input, so they can run in any
 * order.
 */
#include "tarncrypto/signing.h"

#include <gtest/gtest.h>

#include "libob/errors/key_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/sig_strings.h"
#include "tarncodec/codec.h"

namespace tarncrypto {
namespace {

// The same text is spelled out again where the version-2 input is rebuilt by hand, and the near
// misses "metadata bytez" and "metadata" are derived from it, so a change here has to be made
// there too.
const base::Bytes kData = base::Bytes::FromString("metadata bytes");

TEST(SigningTest, BothVersionsVerifyOnlyAsThemselves) {
  const SigningKey key = MakeFakeSigningKeyOrBust("alice");
  const SignatureInfo v1 = key.Sign(kData);
  auto v2 = key.SignForTARN(kData);
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(v1.Version, 1);
  EXPECT_EQ(v2->Version, 2);
  EXPECT_EQ(v1.Signature.size(), 64u);
  EXPECT_TRUE(v1.VerifyingKey == key.GetVerifyingKey());
  EXPECT_TRUE(Verify(kData, v1).ok());
  EXPECT_TRUE(Verify(kData, *v2).ok());

  // Only the version label changes. The signature bytes stay genuine for their own version, so a
  // refusal shows that the two versions sign different input.
  SignatureInfo v1_as_v2 = v1;
  v1_as_v2.Version = 2;
  EXPECT_TRUE(base::causeIs<libob::VerificationError>(Verify(kData, v1_as_v2)));
  SignatureInfo v2_as_v1 = *v2;
  v2_as_v1.Version = 1;
  EXPECT_TRUE(base::causeIs<libob::VerificationError>(Verify(kData, v2_as_v1)));
  EXPECT_TRUE(base::causeIs<libob::VerificationError>(Verify(base::AsBytes("other"), v1)));
  // A version-2 signature is over the prefix, a zero byte and the data.
  libob::NaclSigningKeyPublic pub{};
  // A KID here is 35 bytes: dropping two in front and one at the end leaves 32, the size of an
  // Ed25519 public key.
  const base::Bytes kid = v1.VerifyingKey.KID().ToBytes();
  std::copy(kid.begin() + 2, kid.end() - 1, pub.begin());
  libob::NaclSignature sig{};
  std::copy(v2->Signature.begin(), v2->Signature.end(), sig.begin());
  // The zero byte is appended as a char because a std::string built from a literal stops at the
  // first zero. Checking with the raw key bypasses this library's Verify, so a prefix changed in
  // both signing and verifying would still fail here.
  EXPECT_TRUE(pub.Verify(base::Bytes::FromString(std::string("Oxbeam-TARN-1") + '\0' + "metadata bytes"), sig));
}

TEST(SigningTest, VerifyFailures) {
  const SigningKey key = MakeFakeSigningKeyOrBust("alice");
  const SignatureInfo good = key.Sign(kData);
  // The nearest values on either side of the known versions 1 and 2.
  for (SigVer v : {0, 3}) {
    SignatureInfo bad = good;
    bad.Version = v;
    bad.VerifyingKey = VerifyingKey();  // refused before the key is looked at
    base::Error err = Verify(kData, bad);
    EXPECT_EQ(err.Message(), "Unknown signature version " + std::to_string(v));
    EXPECT_TRUE(base::causeIs<UnknownSigVer>(err));
    EXPECT_NE(err.get()->Stack(), nullptr);
  }
  SignatureInfo dh_key = good;
  // A well-formed KID, but of an encryption key: it is refused for its kind, not for being empty
  // as in the last case below.
  dh_key.VerifyingKey = VerifyingKey(MakeFakeCryptPrivateKeyOrBust("alice").GetPublicKey().KID());
  EXPECT_EQ(Verify(kData, dh_key).Message(), "Key cannot verify signatures");
  SignatureInfo short_sig = good;
  // Leaves 63 of the 64 bytes. A wrong length has to end as an ordinary verification failure.
  short_sig.Signature.pop_back();
  EXPECT_EQ(Verify(kData, short_sig).Message(), "Verification failed");
  SignatureInfo no_key = good;
  no_key.VerifyingKey = VerifyingKey();
  EXPECT_TRUE(base::causeIs<libob::KeyCannotVerifyError>(Verify(kData, no_key)));
}

// Verify takes a signature this process just made without the curve
// arithmetic: only the very key, version, signature and bytes it signed may
// pass that way, and one it no longer keeps still verifies in full.
TEST(SigningTest, AMadeSignatureVerifiesOnlyAsMade) {
  const SigningKey alice = MakeFakeSigningKeyOrBust("alice");
  const SigningKey bob = MakeFakeSigningKeyOrBust("bob");
  auto v2 = alice.SignForTARN(kData);
  ASSERT_TRUE(v2.ok());
  const SignatureInfo v1 = alice.Sign(kData);
  const SignatureInfo bobs = bob.Sign(kData);
  struct Case {
    const char* name;
    SignatureInfo info;
    base::Bytes data;
  };
  // Takes the signature by value and returns the changed copy, so v1 and v2 stay intact for the
  // checks after the loop.
  const auto with = [](SignatureInfo info, auto change) {
    change(info);
    return info;
  };
  // Each case departs from a genuine signature in one respect only, so a pass would point at the
  // one part that is not compared.
  const Case cases[] = {
      {"other bytes", v1, base::Bytes::FromString("metadata bytez")},
      {"a prefix of the bytes", *v2, base::Bytes::FromString("metadata")},
      {"another key", with(v1, [&](SignatureInfo& i) { i.VerifyingKey = bob.GetVerifyingKey(); }), kData},
      {"another's signature", with(v1, [&](SignatureInfo& i) { i.Signature = bobs.Signature; }), kData},
      {"a changed signature", with(*v2, [](SignatureInfo& i) { i.Signature[5] ^= 1; }),
       kData},
      {"the other version", with(*v2, [](SignatureInfo& i) { i.Version = SigED25519; }), kData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(base::causeIs<libob::VerificationError>(Verify(c.data, c.info)));
  }
  // The refusals above must not stop the genuine signatures from verifying.
  EXPECT_TRUE(Verify(kData, v1).ok());
  EXPECT_TRUE(Verify(kData, *v2).ok());
  EXPECT_TRUE(Verify(kData, bobs).ok());
  // Enough signatures since that the first ones are no longer kept.
  for (int i = 0; i < 1100; ++i) (void)bob.Sign(base::AsBytes(std::to_string(i)));
  EXPECT_TRUE(Verify(kData, v1).ok());
  EXPECT_TRUE(Verify(kData, *v2).ok());
  // The full check has to refuse wrong bytes just as the short way does.
  EXPECT_TRUE(base::causeIs<libob::VerificationError>(Verify(base::AsBytes("other"), v1)));
}

TEST(SigningTest, SignatureInfoHelpers) {
  const SigningKey key = MakeFakeSigningKeyOrBust("bob");
  SignatureInfo a = key.Sign(kData);
  // A null and an empty signature are built differently but must compare equal.
  SignatureInfo null_sig{1, base::Bytes(), a.VerifyingKey};
  SignatureInfo empty_sig{1, base::Bytes::Empty(), a.VerifyingKey};
  EXPECT_TRUE(null_sig.Equals(empty_sig));
  EXPECT_FALSE(a.Equals(null_sig));
  SignatureInfo copy = a.DeepCopy();
  EXPECT_TRUE(copy.Equals(a));
  // Equal contents alone would also hold for a shared buffer; the addresses show that the copy has
  // its own.
  EXPECT_NE(copy.Signature.data(), a.Signature.data());
  EXPECT_TRUE(SignatureInfo().IsNil());
  EXPECT_FALSE(a.IsNil());
  // The second byte is below 0x10 to show that hex output keeps the leading zero: ab01, not ab1.
  const SignatureInfo shown{2, base::Bytes{0xab, 0x01}, a.VerifyingKey};
  EXPECT_EQ(shown.String(),
            "SignatureInfo{Version: 2, Signature: ab01, VerifyingKey: " + a.VerifyingKey.String() + "}");

  auto codec = tarncodec::NewCodecMsgpack();
  auto bytes = codec->Encode(a);
  ASSERT_TRUE(bytes.ok());
  SignatureInfo back;
  ASSERT_TRUE(codec->Decode(bytes->span(), &back).ok());
  EXPECT_TRUE(back.Equals(a));
  // {"k": <35 bytes>, "s": <64 bytes>, "v": 1}
  EXPECT_EQ((*bytes)[0], 0x83);
  // In msgpack 0x83 opens a map of three pairs and 0xa1 a string of one byte.
  EXPECT_EQ((*bytes)[1], 0xa1);
  EXPECT_EQ((*bytes)[2], 'k');
  // One byte for the map, two for each one-letter key, 35 + 2 and 64 + 2 for the byte fields with
  // their headers, and one for the version: 111 in all.
  EXPECT_EQ(bytes->size(), 1 + 2 + 37 + 2 + 66 + 2 + 1u);
}

TEST(SigningTest, SignerAndSignatureStrings) {
  SigningKeySigner signer(MakeFakeSigningKeyOrBust("carol"));
  const base::Context ctx = base::Context::Background();
  auto v1 = signer.Sign(ctx, kData);
  auto v2 = signer.SignForTARN(ctx, kData);
  auto text = signer.SignToString(ctx, kData);
  ASSERT_TRUE(v1.ok() && v2.ok() && text.ok());
  EXPECT_TRUE(Verify(kData, *v1).ok());
  EXPECT_TRUE(Verify(kData, *v2).ok());
  // The text must stand on its own: payload and signer's KID come back out of it with no key
  // passed in.
  auto extracted = libob::SigExtractObPayloadAndKID(*text);
  ASSERT_TRUE(extracted.ok());
  EXPECT_EQ(extracted->payload, kData);
  EXPECT_EQ(extracted->kid, signer.Key.GetVerifyingKey().KID());
  EXPECT_TRUE(libob::NaclVerifyAndExtract(*text).ok());
}

TEST(SigningTest, FakeKeys) {
  // Short seeds are padded with the character '0', not with zero bytes: 5 + 27 = 32.
  EXPECT_EQ(makeFakeRandomBytes("alice", 32).str(), "alice" + std::string(27, '0'));
  const std::string long_seed(40, 'x');
  EXPECT_EQ(makeFakeRandomBytes(long_seed, 32).str(), std::string(32, 'x'));
  // Differs from the long seed only after byte 32, where seeds are cut, so both must give the same
  // key.
  const std::string other = std::string(32, 'x') + "different";
  EXPECT_TRUE(MakeFakeSigningKeyOrBust(long_seed).GetVerifyingKey() == MakeFakeSigningKeyOrBust(other).GetVerifyingKey());
  EXPECT_FALSE(MakeFakeSigningKeyOrBust("alice").GetVerifyingKey() == MakeFakeSigningKeyOrBust("bob").GetVerifyingKey());
  EXPECT_EQ(MakeFakeTLFCryptKeyOrBust("alice").Data()[0], 'a');
  // Index 5 is the first byte after "alice", hence padding.
  EXPECT_EQ(MakeFakeCryptPrivateKeyOrBust("alice").Data()[5], '0');
  EXPECT_EQ(MakeFakeCryptPrivateKeyOrBust("alice").GetPublicKey().KID(),
            MakeFakeCryptPrivateKeyOrBust("alice").GetPublicKey().KID());
}

}  // namespace
}  // namespace tarncrypto
