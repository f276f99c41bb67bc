/*
 * Checks the seed functions with fixed seeds, 32 copies of one byte, so that a result can be
 * rebuilt and compared. Derivation is compared with direct DeriveFromSecret calls, and both kinds
 * of box are opened again and also tried with a wrong key. Malformed prev boxes are made by
 * decoding a good one, spoiling one field and encoding it again. Exact sizes and error texts are
 * asserted, so a change to the wire format or to a message shows up here.
 */
#include "libob/peruserkey/seed.h"

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "libob/naclwrap/packet.h"

namespace libob {
namespace {

PerUserKeySeed SeedOf(uint8_t v) {
  std::array<uint8_t, 32> b;
  b.fill(v);
  return PerUserKeySeed(b);
}

// The prev box's array as its format describes it, for making bad ones.
struct PrevArray {
  int Version = 1;
  base::Bytes Nonce;
  base::Bytes Sealed;
  // The field names differ from PrevBox's and the two still read each other's bytes, because an
  // array carries positions and no names.
  TARN_CODEC_RECORD(PrevArray, TARN_CODEC_OPTIONS(codec::kToArray), TARN_CODEC_FIELD(Version, "v"),
                    TARN_CODEC_FIELD(Nonce, "n"), TARN_CODEC_FIELD(Sealed, "s"));
};

TEST(PerUserKeySeedTest, DerivationsAreFixedPerSeedAndDifferPerLabel) {
  auto a = expandPerUserKey(SeedOf(1));
  auto again = expandPerUserKey(SeedOf(1));
  auto b = expandPerUserKey(SeedOf(2));
  ASSERT_TRUE(a.ok() && again.ok() && b.ok());
  EXPECT_EQ(a->sigKey.GetKID(), again->sigKey.GetKID());
  EXPECT_EQ(a->encKey.GetKID(), again->encKey.GetKID());
  EXPECT_TRUE(a->prevKey == again->prevKey);
  EXPECT_NE(a->sigKey.GetKID(), b->sigKey.GetKID());
  EXPECT_NE(a->encKey.GetKID(), b->encKey.GetKID());
  EXPECT_FALSE(a->prevKey == b->prevKey);

  // Each key is made from its own label's 32 bytes.
  auto sig = DeriveFromSecret(SeedOf(1).span(), "Derived-User-NaCl-EdDSA-1");
  auto dh = DeriveFromSecret(SeedOf(1).span(), "Derived-User-NaCl-DH-1");
  auto prev = DeriveFromSecret(SeedOf(1).span(), "Derived-User-NaCl-SecretBox-1");
  ASSERT_TRUE(sig.ok() && dh.ok() && prev.ok());
  EXPECT_FALSE(*sig == *dh);
  EXPECT_FALSE(*dh == *prev);
  EXPECT_FALSE(*sig == *prev);
  // Rebuilding the pairs from the label's bytes pins which label feeds which key; two labels
  // swapped in the code would still pass the comparisons above.
  EXPECT_EQ(MakeNaclSigningKeyPairFromSecret(sig->span()).GetKID(), a->sigKey.GetKID());
  EXPECT_EQ(MakeNaclDHKeyPairFromSecret(dh->span()).GetKID(), a->encKey.GetKID());
  EXPECT_TRUE(*prev == a->prevKey);
}

TEST(PerUserKeySeedTest, BlankSeedsAreRefused) {
  EXPECT_TRUE(PerUserKeySeed().IsBlank());
  EXPECT_FALSE(SeedOf(1).IsBlank());
  auto receiver = MakeNaclDHKeyPairFromSecret(SeedOf(3).span());
  // One pair can serve as both ends here, since the blank check returns before anything is
  // encrypted.
  EXPECT_EQ(NewPerUserKeyBox(PerUserKeySeed(), receiver, receiver, 1).error().Message(),
            "attempt to box blank per-user-key");
  auto key = SeedOf(4).derivePrevKey();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(newPerUserKeyPrev(PerUserKeySeed(), *key).error().Message(), "attempt to secretbox blank per-user-key");
}

TEST(PerUserKeySeedTest, PrevBoxRoundTripAndItsChecks) {
  auto key = SeedOf(5).derivePrevKey();
  auto other = SeedOf(6).derivePrevKey();
  ASSERT_TRUE(key.ok() && other.ok());
  auto prev = newPerUserKeyPrev(SeedOf(7), *key);
  ASSERT_TRUE(prev.ok()) << prev.error().Message();
  // 78 packed bytes make 26 groups of three, and a group becomes four characters: 104, with no
  // padding.
  EXPECT_EQ(prev->size(), 104u);
  base::Bytes packed;
  // Base64Decode returns an Error, which is true on failure, hence ASSERT_FALSE on a call that
  // must succeed.
  ASSERT_FALSE(codec::Base64Decode(*prev, packed));
  // One byte for the array header, one for the version, 2 + 24 for the nonce and 2 + 48 for the
  // sealed seed.
  EXPECT_EQ(packed.size(), 78u);
  auto opened = openPerUserKeyPrev(*prev, *key);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(*opened == SeedOf(7));
  // The wrong key gets past the version and length checks and fails at the authenticated open.
  EXPECT_EQ(openPerUserKeyPrev(*prev, *other).error().Message(), "per user key secret box open failed");

  PrevArray good;
  ASSERT_FALSE(MsgpackDecode(&good, packed.span()));
  struct Case {
    std::function<void(PrevArray&)> spoil;
    std::string error;
  };
  // A case spoils one field and leaves the others good, so the error shows which check caught it.
  // The lengths are one byte short, and they are reported before decryption is tried.
  const Case cases[] = {
      {[](PrevArray& p) { p.Version = 2; }, "per user key secret box version 2 != 1"},
      {[](PrevArray& p) { p.Nonce = base::Bytes(23, 0); }, "per user key secret box nonce length 23 != 24"},
      {[](PrevArray& p) { p.Sealed = base::Bytes(47, 0); }, "per user key secret box sealed length 47 != 48"},
  };
  for (const Case& c : cases) {
    // Starts again from the good box, so that one case's damage does not carry over into the next.
    PrevArray bad = good;
    c.spoil(bad);
    auto bytes = MsgpackEncode(bad);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(openPerUserKeyPrev(codec::Base64Encode(bytes->span()), *key).error().Message(), c.error);
  }
  EXPECT_FALSE(openPerUserKeyPrev("not base64!", *key).ok());
}

TEST(PerUserKeySeedTest, DeviceBoxOpensOnlyForItsReceiver) {
  auto alice = MakeNaclDHKeyPairFromSecret(SeedOf(8).span());
  auto bob = MakeNaclDHKeyPairFromSecret(SeedOf(9).span());
  auto sender = MakeNaclDHKeyPairFromSecret(SeedOf(10).span());
  auto box = NewPerUserKeyBox(SeedOf(11), alice, sender, 3);
  ASSERT_TRUE(box.ok()) << box.error().Message();
  EXPECT_EQ(box->Generation, 3);
  EXPECT_EQ(box->ReceiverKID, alice.GetKID());
  auto opened = alice.DecryptFromString(box->Box);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(std::equal(opened->plaintext.begin(), opened->plaintext.end(), SeedOf(11).span().begin()));
  EXPECT_EQ(opened->plaintext.size(), 32u);
  EXPECT_EQ(opened->sender, sender.GetKID());
  EXPECT_FALSE(bob.DecryptFromString(box->Box).ok());
  auto second = NewPerUserKeyBox(SeedOf(11), alice, sender, 3);
  EXPECT_NE(second->Box, box->Box) << "a fresh nonce each time";

  auto packet = DecodeArmoredPacket(box->Box);
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ(packet->Tag, kTagEncryption);
  const auto& info = std::get<NaclEncryptionInfo>(packet->Body);
  // 32 seed bytes plus 16 bytes of box overhead.
  EXPECT_EQ(info.Ciphertext.size(), 48u);
  EXPECT_EQ(info.EncryptionType, 33);
  EXPECT_EQ(info.Nonce.size(), 24u);
}

}  // namespace
}  // namespace libob
