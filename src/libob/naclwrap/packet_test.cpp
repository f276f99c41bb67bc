/*
 * Pins the packet format to fixed bytes and checks what strict reading refuses, then exercises the
 * string forms of signing and encrypting built on packets. FixedSigInfo and kGoldenPacket describe
 * the same packet, and several tests start from one or the other and damage a single property, so
 * that the expected error points to one check. Keys are made from constant secrets, which keeps
 * them the same on each run. The order of checks inside DecodePacket matters to the expected
 * messages: leftovers, tag, re-encoding, then hash.
 */
#include "libob/naclwrap/packet.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "codec/base64.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/naclwrap/key_pairs.h"
#include "libob/naclwrap/sig_strings.h"

namespace libob {
namespace {

// Takes two digits at a time, so an odd last digit is dropped and an empty text gives no bytes.
base::Bytes FromHex(std::string_view hex) {
  base::Bytes out = base::Bytes::Empty();
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string PacketHex(std::span<const uint8_t> b) { return base::Format("%x", base::Bytes(b)); }

// The signature is filler, not a real one: decoding a packet checks its hash but does not verify
// the signature inside. Version stays 0 and Prefix empty, so both are omitted and the body map
// counts six keys (0x86) rather than eight.
NaclSigInfo FixedSigInfo() {
  NaclSigInfo info;
  info.Kid = base::Bytes{1, 0x20};
  // Two leading bytes, these 32 and the suffix make the 35 bytes of a key ID.
  for (uint8_t i = 0; i < 32; ++i) info.Kid.push_back(i);
  info.Kid.push_back(0x0a);
  info.Payload = base::Bytes::FromString("hi");
  info.Sig.fill(0x11);
  info.SigType = 32;
  info.HashType = 10;
  info.Detached = true;
  return info;
}

// {"body": {"detached": true, "hash_type": 10, "key": <35>, "payload": "hi",
// "sig": <64>, "sig_type": 32}, "hash": {"type": 8, "value": <32>}, "tag": 514,
// "version": 1}, byte strings in the bin family.
constexpr std::string_view kGoldenPacket =
    "84a4626f647986a86465746163686564c3a9686173685f747970650aa36b6579c4230120000102030405060708090a0b0c0d0e0f1011"
    "12131415161718191a1b1c1d1e1f0aa77061796c6f6164c4026869a3736967c44011111111111111111111111111111111111111111111"
    "111111111111111111111111111111111111111111111111111111111111111111111111111111111111a87369675f7479706520a46861"
    "736882a47479706508a576616c7565c420491a9a0c1cece9f47eea4014c70bf6f075656819c5c4dafd52ae2be53fcd2a67a3746167cd"
    "0202a776657273696f6e01";

TEST(PacketTest, GoldenLayout) {
  auto p = ToPacket(FixedSigInfo());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto bytes = p->Encode();
  ASSERT_TRUE(bytes.ok());
  // Also pins the key order: the body's keys come out sorted by name, "detached" first, although
  // NaclSigInfo declares "key" first.
  EXPECT_EQ(PacketHex(bytes->span()), kGoldenPacket);
  EXPECT_EQ(ComputeSigIDFromSigBody(bytes->span()).String(),
            "7b447ce71a25317bdef686c8c240637adff3849409b45dd926dc27adc552f3810f");

  auto back = DecodePacket(FromHex(kGoldenPacket).span());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, *p);
  EXPECT_EQ(back->Tag, 514);
  EXPECT_EQ(back->Version, 1);
  EXPECT_EQ(back->ToNaclSigInfo().value(), FixedSigInfo());
}

TEST(PacketTest, RoundTripsOfBothBodies) {
  NaclSigningKeyPair signer = MakeNaclSigningKeyPairFromSecret(std::array<uint8_t, 32>{1});
  // A version-2 signature fills the version and prefix fields, which the golden packet leaves out.
  auto v2 = signer.SignV2(base::AsBytes("payload"), SignaturePrefix("Oxbeam-TARN-1"));
  ASSERT_TRUE(v2.ok());
  NaclDHKeyPair bob = MakeNaclDHKeyPairFromSecret(std::array<uint8_t, 32>{2});
  auto boxed = bob.Encrypt(base::AsBytes("secret"), nullptr);
  ASSERT_TRUE(boxed.ok());
  for (PacketBody body : {PacketBody(*v2), PacketBody(*boxed)}) {
    // ToPacket is overloaded on the record type, so the variant has to be opened here to reach the
    // overload that sets the right tag.
    auto p = std::holds_alternative<NaclSigInfo>(body) ? ToPacket(std::get<NaclSigInfo>(body))
                                                       : ToPacket(std::get<NaclEncryptionInfo>(body));
    ASSERT_TRUE(p.ok());
    auto armored = p->ArmoredEncode();
    ASSERT_TRUE(armored.ok());
    auto back = DecodeArmoredPacket(*armored);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, *p);
  }
  EXPECT_FALSE(DecodeArmoredPacket("not base64!").ok());
}

TEST(PacketTest, StrictDecodingRefusesOtherBytes) {
  const base::Bytes good = FromHex(kGoldenPacket);

  base::Bytes appended = good;
  // The golden bytes still decode as one complete value; the extra byte is caught by the count of
  // bytes left.
  appended.push_back(0);
  EXPECT_EQ(DecodePacket(appended.span()).error().Message(), "Did not consume entire buffer: 1 byte(s) left");

  // "tag" and "version" swapped.
  std::string hex(kGoldenPacket);
  const std::string tag = "a3746167cd0202", version = "a776657273696f6e01";
  // The two entries are the last 7 and 9 bytes of the packet, so exchanging them leaves a valid
  // map with the same content, and only the comparison of encodings can refuse it.
  std::string reordered = hex.substr(0, hex.size() - tag.size() - version.size()) + version + tag;
  auto r = DecodePacket(FromHex(reordered).span());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::isType<FishyMsgpackError>(r.error())) << r.error().Message();
  EXPECT_TRUE(r.error().Message().starts_with("Original msgpack data didn't match re-encoded version: []byte{0x84, 0xa4"))
      << r.error().Message();

  // An unknown key "zz": 0 at the end, with the map header counting five.
  std::string extra = "85" + hex.substr(2) + "a27a7a00";
  EXPECT_TRUE(base::isType<FishyMsgpackError>(DecodePacket(FromHex(extra).span()).error()));

  // The tag written in a longer form than the encoder's.
  std::string long_tag = hex;
  // Both forms hold 514, as a 16-bit integer after cd and as a 32-bit one after ce.
  long_tag.replace(long_tag.find("cd0202"), 6, "ce00000202");
  EXPECT_TRUE(base::isType<FishyMsgpackError>(DecodePacket(FromHex(long_tag).span()).error()));

  // Tag 516.
  auto unknown = ToPacket(FixedSigInfo());
  // The hash is now stale too, but the tag is looked at first, so its message is the one expected.
  unknown->Tag = 516;
  EXPECT_EQ(DecodePacket(unknown->Encode()->span()).error().Message(), "Unknown packet tag: 516");

  // In order: no bytes, nil, an empty array, a map with nothing but a tag, and a map header whose
  // four entries are absent.
  for (std::string_view junk : {"", "c0", "90", "81a3746167cd0202", "84"}) {
    EXPECT_FALSE(DecodePacket(FromHex(junk).span()).ok()) << junk;
  }
}

TEST(PacketTest, HashChecks) {
  auto p = ToPacket(FixedSigInfo());
  ASSERT_TRUE(p.ok());

  OxbeamPacket no_hash = *p;
  // An absent hash is left out of the map instead of written as nil, so the packet re-encodes to
  // the same bytes and checkHash lets it pass.
  no_hash.Hash.reset();
  auto decoded = DecodePacket(no_hash.Encode()->span());
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
  EXPECT_FALSE(decoded->Hash.has_value());

  OxbeamPacket type7 = *p;
  // The altered type survives re-encoding unchanged, so the failure comes from checkHash and not
  // from the byte comparison.
  type7.Hash->Type = 7;
  EXPECT_EQ(DecodePacket(type7.Encode()->span()).error().Message(), "Bad hash code: 7");

  OxbeamPacket altered = *p;
  altered.Hash->Value[0] ^= 1;
  EXPECT_EQ(DecodePacket(altered.Encode()->span()).error().Message(), "Bad packet hash");

  OxbeamPacket other_body = *p;
  // The new payload has the same length and the packet is well formed; only the digest, still that
  // of "hi", gives the change away.
  std::get<NaclSigInfo>(other_body.Body).Payload = base::Bytes::FromString("ho");
  EXPECT_EQ(DecodePacket(other_body.Encode()->span()).error().Message(), "Bad packet hash");
}

TEST(PacketTest, ListsOfPackets) {
  auto a = ToPacket(FixedSigInfo());
  NaclDHKeyPair bob = MakeNaclDHKeyPairFromSecret(std::array<uint8_t, 32>{2});
  auto b = ToPacket(bob.Encrypt(base::AsBytes("x"), nullptr).value());
  ASSERT_TRUE(a.ok() && b.ok());
  OxbeamPackets list{*a, *b};
  auto bytes = Encode(list);
  ASSERT_TRUE(bytes.ok());
  // 0x92 is the MessagePack header of an array of two elements.
  EXPECT_EQ((*bytes)[0], 0x92);

  // Serves a byte string as a stream. The end of stream is reported together with the last bytes,
  // so a decoder has to use the count before it acts on the error.
  class Reader : public codec::Reader {
   public:
    explicit Reader(base::Bytes b) : b_(std::move(b)) {}
    size_t Read(std::span<uint8_t> out, base::Error& err) override {
      size_t n = std::min(out.size(), b_.size() - at_);
      std::copy_n(b_.begin() + static_cast<long>(at_), n, out.begin());
      at_ += n;
      if (at_ == b_.size()) err = base::EndOfStream();
      return n;
    }

   private:
    base::Bytes b_;
    size_t at_ = 0;
  };
  Reader r(*bytes);
  auto [packets, err] = DecodePacketsUnchecked(r);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(packets, list);

  OxbeamPacket bad_tag = *b;
  bad_tag.Tag = 9;
  // The third packet is good but must not appear in the result, since reading stops at the first
  // failure. The bad one's hash, stale after the tag change, plays no part because lists are read
  // without hash checks.
  Reader r2(*Encode(OxbeamPackets{*a, bad_tag, *b}));
  auto [partial, err2] = DecodePacketsUnchecked(r2);
  EXPECT_EQ(err2.Message(), "Unknown packet tag: 9");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0], *a);
}

TEST(SigStringsTest, SignAndVerifyStrings) {
  NaclSigningKeyPair alice = MakeNaclSigningKeyPairFromSecret(std::array<uint8_t, 32>{3});
  NaclSigningKeyPair eve = MakeNaclSigningKeyPairFromSecret(std::array<uint8_t, 32>{4});
  const base::Bytes msg = base::Bytes::FromString("login token");
  const base::Context ctx = base::Context::Background();

  auto signed_string = alice.SignToString(msg);
  ASSERT_TRUE(signed_string.ok());
  base::Bytes body;
  ASSERT_TRUE(codec::Base64Decode(signed_string->sig, body).ok());
  // The ID is the hash of the packet's bytes, not of the text.
  EXPECT_EQ(signed_string->id, ComputeSigIDFromSigBody(body.span()));
  // Hashing the base64 text instead would give another ID for the same signature.
  EXPECT_NE(signed_string->id, ComputeSigIDFromSigBody(base::AsBytes(signed_string->sig)));
  // 64 digits of the hash and the two of the suffix "0f".
  EXPECT_EQ(signed_string->id.String().size(), 66u);
  EXPECT_TRUE(signed_string->id.String().ends_with("0f"));

  auto id = alice.VerifyString(ctx, signed_string->sig, msg);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(*id, signed_string->id);
  auto extracted = alice.VerifyStringAndExtract(ctx, signed_string->sig);
  ASSERT_TRUE(extracted.ok());
  EXPECT_EQ(extracted->payload, msg);

  auto wrong_payload = alice.VerifyString(ctx, signed_string->sig, base::AsBytes("other"));
  // The signature itself is valid here; what fails is the comparison of its payload with the
  // expected one.
  EXPECT_TRUE(base::isType<BadSigError>(wrong_payload.error()));
  EXPECT_EQ(wrong_payload.error().Message(), "wrong payload");
  auto wrong_key = eve.VerifyString(ctx, signed_string->sig, msg);
  const auto* wk = base::errorAs<WrongKidError>(wrong_key.error());
  ASSERT_NE(wk, nullptr) << wrong_key.error().Message();
  // The error's wanted is the key named in the signature, and got is the key that was asked to
  // verify it.
  EXPECT_EQ(wk->wanted, alice.GetKID());
  EXPECT_EQ(wk->got, eve.GetKID());

  auto verified = NaclVerifyAndExtract(signed_string->sig);
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(verified->signer.GetKID(), alice.GetKID());
  // The signer is rebuilt from the key ID inside the packet, which holds only the public half.
  EXPECT_FALSE(verified->signer.HasSecretKey());
  EXPECT_EQ(verified->body, body);

  auto asserted = SigAssertPayload(signed_string->sig, msg);
  ASSERT_TRUE(asserted.ok());
  EXPECT_EQ(*asserted, signed_string->id);
  EXPECT_EQ(SigAssertObPayload(signed_string->sig, base::AsBytes("x")).error().Message(), "wrong payload");
  auto opened = OpenSig(signed_string->sig);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->body, body);
  EXPECT_EQ(opened->id, signed_string->id);
  EXPECT_FALSE(OpenSig("-----BEGIN PGP SIGNATURE-----").ok());
}

TEST(SigStringsTest, ExtractingDoesNotVerify) {
  NaclSigningKeyPair alice = MakeNaclSigningKeyPairFromSecret(std::array<uint8_t, 32>{3});
  auto info = alice.Sign(base::AsBytes("claimed"));
  ASSERT_TRUE(info.ok());
  // The bit is flipped before the packet is made, so the packet hash covers the altered signature
  // and matches. Extraction then succeeds, and only the check of the signature itself can fail.
  info->Sig[0] ^= 1;
  auto sig = ArmoredEncode(*info);
  ASSERT_TRUE(sig.ok());
  auto extracted = SigExtractObPayloadAndKID(*sig);
  ASSERT_TRUE(extracted.ok()) << extracted.error().Message();
  EXPECT_EQ(extracted->payload.str(), "claimed");
  EXPECT_EQ(extracted->kid, alice.GetKID());
  EXPECT_TRUE(base::isType<VerificationError>(NaclVerifyAndExtract(*sig).error()));

  NaclDHKeyPair bob = MakeNaclDHKeyPairFromSecret(std::array<uint8_t, 32>{2});
  auto boxed = bob.EncryptToString(base::AsBytes("x"), nullptr);
  ASSERT_TRUE(boxed.ok());
  // The packet is intact but holds an encryption body, and each of the three readers words its
  // refusal differently.
  EXPECT_EQ(SigExtractObPayloadAndKID(*boxed).error().Message(), "Bad NaCl Signature packet");
  EXPECT_EQ(NaclVerifyAndExtract(*boxed).error().Message(), "Bad NACL signature packet");
  EXPECT_EQ(DecodeArmoredPacket(*boxed)->ToNaclSigInfo().error().Message(), "Bad Signature packet");
}

TEST(SigStringsTest, EncryptAndDecryptStrings) {
  NaclDHKeyPair bob = MakeNaclDHKeyPairFromSecret(std::array<uint8_t, 32>{2});
  NaclDHKeyPair alice = MakeNaclDHKeyPairFromSecret(std::array<uint8_t, 32>{5});
  // The second argument is the sender's key pair, whose key ID the receiver gets back on
  // decryption.
  auto text = bob.EncryptToString(base::AsBytes("hello bob"), &alice);
  ASSERT_TRUE(text.ok());
  auto out = bob.DecryptFromString(*text);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(out->plaintext.str(), "hello bob");
  EXPECT_EQ(out->sender, alice.GetKID());

  auto anonymous = bob.EncryptToString(base::AsBytes("hi"), nullptr);
  ASSERT_TRUE(anonymous.ok());
  auto from_ephemeral = bob.DecryptFromString(*anonymous);
  ASSERT_TRUE(from_ephemeral.ok());
  // With no sender given, the packet names a different encryption key, made for the message, so
  // the receiver learns nothing about alice.
  EXPECT_NE(from_ephemeral->sender, alice.GetKID());
  EXPECT_TRUE(KIDIsDeviceEncrypt(from_ephemeral->sender));

  NaclSigningKeyPair signer = MakeNaclSigningKeyPairFromSecret(std::array<uint8_t, 32>{3});
  // A signing key pair has no secret that could be used for boxing, even though it does hold a
  // signing secret.
  EXPECT_TRUE(base::isType<NoSecretKeyError>(bob.EncryptToString(base::AsBytes("x"), &signer).error()));
  auto sig = signer.SignToString(base::AsBytes("x"));
  EXPECT_EQ(bob.DecryptFromString(sig->sig).error().Message(), "Bad NaCl Encryption packet");
}

TEST(SigStringsTest, SigIDsFromJSON) {
  const std::string id64(64, 'a');
  auto w = jsonw::Wrapper::Unmarshal("{\"a\":\"" + id64 + "\",\"b\":\"" + id64 + "0f\"}");
  ASSERT_TRUE(w.ok());
  // With false, a bare 64-digit ID is accepted and gains the suffix "0f"; with true, the suffix
  // has to be there already, so the same value is refused.
  EXPECT_EQ(GetSigID(w->AtKey("a"), false)->String(), id64 + "0f");
  EXPECT_EQ(GetSigID(w->AtKey("b"), true)->String(), id64 + "0f");
  EXPECT_FALSE(GetSigID(w->AtKey("a"), true).ok());
}

}  // namespace
}  // namespace libob
