/*
 * Exercises signatures in both directions: records signed with sample keys are written, parsed
 * again and verified, and packets put together byte by byte check what the parser accepts, ignores
 * or refuses. The helpers at the top build subpackets, areas and whole packets, so a test can
 * state just the part it cares about. Expected error texts are compared in full, which also pins
 * down which check fires first. Version-3 signatures and one-pass packets are covered at the end.
 */
#include "crypto/openpgp/packet/signature.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/private_key.h"
#include "crypto/openpgp/packet/signature_v3.h"
#include "crypto/openpgp/packet/testing/keys.h"

namespace packet {
namespace {

using testing::Cat;
using testing::Hex;
using testing::Mpi;
using testing::Packet;
using testing::U32;
using testing::Wire;

// Later than the keys' creation time, so that a signature does not predate its key.
const base::Time kSigned = base::Time::FromUnix(testing::kKeyTime + 100);

// Uses only the one-byte length form, so contents may be at most 190 bytes. Four bytes of contents
// give a length of 5, as the type is counted. A caller sets the critical mark by adding 0x80 to
// the type.
Wire Subpacket(uint8_t type, const Wire& contents) {
  return Cat({{static_cast<uint8_t>(contents.size() + 1), type}, contents});
}

// An area is preceded by its size in two bytes, high byte first; an empty area is just 00 00.
Wire Area(const Wire& subpackets) {
  return Cat({{static_cast<uint8_t>(subpackets.size() >> 8), static_cast<uint8_t>(subpackets.size())},
              subpackets});
}

// An RSA signature packet over SHA-256 with the given areas.
Wire SigPacket(const Wire& hashed, const Wire& unhashed, uint8_t type = SigTypeBinary) {
  // The tag abcd and the tiny MPI are placeholders: parsing does not check them against any data,
  // so such packets can be read but would not verify.
  return Packet(2, Cat({{4, type, PubKeyAlgoRSA, 8}, Area(hashed), Area(unhashed), Hex("abcd"),
                        Mpi(Hex("0102"))}));
}

// Goes into the hashed area of nearly every packet below, as parsing fails without it.
Wire Created() { return Subpacket(creationTimeSubpacket, U32(testing::kKeyTime)); }

Wire SerializeSig(Signature& sig) {
  streams::BufferWriter w;
  // An error converts to true, so EXPECT_FALSE means success here and throughout these tests.
  EXPECT_FALSE(sig.Serialize(w));
  return Wire(w.bytes().begin(), w.bytes().end());
}

// Sets what the suffix commits to. The algorithm is copied from the key because Sign chooses its
// branch by the record and then expects a secret of that kind.
std::shared_ptr<Signature> NewSig(const PublicKey& key, SignatureType type) {
  auto sig = std::make_shared<Signature>();
  sig->SigType = type;
  sig->PubKeyAlgo = key.PubKeyAlgo;
  sig->Hash = hashes::Kind::kSHA256;
  sig->CreationTime = kSigned;
  sig->IssuerKeyId = key.KeyId;
  return sig;
}

// Returns a new hash on each call, since signing and verifying both add the suffix to the one they
// are given.
std::unique_ptr<hashes::Hash> HashOf(std::string_view data) {
  std::unique_ptr<hashes::Hash> h = hashes::New(hashes::Kind::kSHA256);
  h->Update(base::AsBytes(data));
  return h;
}

// Takes every key kind through writing and reading before verification, so an encoding that loses
// part of a value would show up as well.
TEST(SignatureTest, SignsAndVerifiesWithEachKeyKind) {
  for (const Wire& packet : {testing::RSASecretKeyPacket(), testing::EdDSASecretKeyPacket(),
                             testing::ECDSASecretKeyPacket()}) {
    auto key = testing::ReadAs<PrivateKey>(packet);
    ASSERT_NE(key, nullptr);
    // Names the algorithm in failure messages, as the loop body is the same for all keys.
    SCOPED_TRACE(int{key->PubKeyAlgo});
    auto sig = NewSig(*key, SigTypeBinary);
    ASSERT_FALSE(sig->Sign(*HashOf("signed data"), key.get(), nullptr));
    auto parsed = testing::ReadAs<Signature>(SerializeSig(*sig));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->CreationTime, kSigned);
    EXPECT_EQ(parsed->IssuerKeyId, key->KeyId);
    EXPECT_EQ(parsed->Hash, hashes::Kind::kSHA256);
    EXPECT_FALSE(key->VerifySignature(*HashOf("signed data"), *parsed));
    // One changed character alters the digest; the error has to be a SignatureError and not just
    // any failure.
    base::Error tampered = key->VerifySignature(*HashOf("signed dat4"), *parsed);
    EXPECT_TRUE(base::isType<openpgp::errors::SignatureError>(tampered)) << tampered.Message();

    // The certificate is checked directly after signing, without being written. The second address
    // differs by one letter and shows that the user id is part of the hash.
    auto cert = NewSig(*key, SigTypePositiveCert);
    ASSERT_FALSE(cert->SignUserId("alice <a@example.com>", *key, *key, nullptr));
    EXPECT_FALSE(key->VerifyUserIdSignature("alice <a@example.com>", *key, *cert));
    EXPECT_TRUE(key->VerifyUserIdSignature("alice <b@example.com>", *key, *cert));
  }
}

// A subkey that may sign has to carry its own signature over the primary key, so that nobody can
// claim another's signing key as a subkey. One that only encrypts needs none.
TEST(SignatureTest, SigningSubkeysNeedACrossSignature) {
  auto primary = testing::ReadAs<PrivateKey>(testing::RSASecretKeyPacket());
  auto sub = testing::ReadAs<PrivateKey>(testing::EdDSASecretKeyPacket());
  // Both sample packets are read as secret keys, so the role of subkey is set by hand.
  sub->IsSubkey = true;
  auto plain = NewSig(*primary, SigTypeSubkeyBinding);
  plain->FlagsValid = true;
  plain->FlagEncryptCommunications = true;
  ASSERT_FALSE(plain->SignKey(*sub, *primary, nullptr));
  // The signature is read back so that the flags judged are those found in its hashed area.
  auto plain_parsed = testing::ReadAs<Signature>(SerializeSig(*plain));
  EXPECT_FALSE(primary->VerifyKeySignature(*sub, *plain_parsed));

  // Differs from the first binding only in its flag. The signature itself is sound, so the refusal
  // comes from the missing cross-signature.
  auto signing = NewSig(*primary, SigTypeSubkeyBinding);
  signing->FlagsValid = true;
  signing->FlagSign = true;
  ASSERT_FALSE(signing->SignKey(*sub, *primary, nullptr));
  auto parsed = testing::ReadAs<Signature>(SerializeSig(*signing));
  EXPECT_EQ(primary->VerifyKeySignature(*sub, *parsed).Message(),
            "openpgp: invalid data: signing subkey is missing cross-signature");
}

// Walks through the checks made before any arithmetic on the signature value. The same record is
// reused with its algorithm changed, which is enough because these checks fail first.
TEST(SignatureTest, WrongKeysForTheSignature) {
  auto rsa_key = testing::ReadAs<PrivateKey>(testing::RSASecretKeyPacket());
  auto elgamal = testing::ReadAs<PublicKey>(
      Packet(6, Cat({testing::KeyHead(PubKeyAlgoElGamal), Mpi(Hex("c1")), Mpi(Hex("02")), Mpi(Hex("05"))})));
  auto sig = NewSig(*rsa_key, SigTypeBinary);
  ASSERT_FALSE(sig->Sign(*HashOf("x"), rsa_key.get(), nullptr));
  // The algorithms differ here as well, yet the message shows that the ability to sign is tested
  // before they are compared.
  EXPECT_EQ(elgamal->VerifySignature(*HashOf("x"), *sig).Message(),
            "openpgp: invalid argument: public key cannot generate signatures");
  sig->PubKeyAlgo = PubKeyAlgoDSA;
  EXPECT_EQ(rsa_key->VerifySignature(*HashOf("x"), *sig).Message(),
            "openpgp: invalid argument: public key and signature use different algorithms");
  auto ecdh_key = testing::ReadAs<PublicKey>(Packet(
      6, Cat({testing::KeyHead(PubKeyAlgoECDH), {8}, Hex("2a8648ce3d030107"),
              Mpi(Wire(elliptic::Marshal(elliptic::P256(), elliptic::P256().Params().Gx,
                                         elliptic::P256().Params().Gy))),
              Hex("03010807")})));
  ASSERT_NE(ecdh_key, nullptr);
  // Key and signature now agree on an algorithm that has no signature form, so the comparison
  // passes and the unsupported case is reached.
  sig->PubKeyAlgo = PubKeyAlgoECDH;
  EXPECT_EQ(ecdh_key->VerifySignature(*HashOf("x"), *sig).Message(),
            "openpgp: invalid signature: Unsupported public key algorithm used in signature");

  // A version-3 signature whose hash tag does not fit the digest.
  auto v3 = testing::ReadAs<SignatureV3>(Packet(2, Cat({{3, 5, SigTypeBinary}, U32(testing::kKeyTime),
                                                      Wire(8, 1), {PubKeyAlgoRSA, 8}, Hex("0000"),
                                                      Mpi(Hex("0102"))})));
  ASSERT_NE(v3, nullptr);
  // The packet carries the tag 0000, while the digest of this data starts with other bytes.
  EXPECT_EQ(rsa_key->VerifySignatureV3(*HashOf("x"), *v3).Message(),
            "openpgp: invalid signature: hash tag doesn't match");

  // A default record has neither a value nor a suffix, so Serialize stops before writing anything.
  Signature unsigned_sig;
  streams::BufferWriter w;
  EXPECT_EQ(unsigned_sig.Serialize(w).Message(),
            "openpgp: invalid argument: Signature: need to call Sign, SignUserId or SignKey before Serialize");
}

// Rebuilds by hand the bytes hashed for a certification: 99, a two-byte key length and the key
// body, then b4, a four-byte id length and the id.
TEST(SignatureTest, UserIdHashFollowsTheKey) {
  auto key = testing::ReadAs<PublicKey>(Packet(6, testing::RSAPublicBody()));
  ASSERT_NE(key, nullptr);
  const Wire body = testing::RSAPublicBody();
  // The high length byte is fixed at zero, so this holds only for a key body under 256 bytes.
  // 00000003 is the length of "abc".
  const Wire expected_input = Cat({{0x99, 0, static_cast<uint8_t>(body.size())}, body, Hex("b400000003"),
                                   testing::Text("abc")});
  base::Result<std::unique_ptr<hashes::Hash>> h = userIdSignatureHash("abc", *key, hashes::Kind::kSHA256);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ((*h)->Sum(), hashes::Digest(hashes::Kind::kSHA256, expected_input));
}

// An MPI may arrive without its leading zero bytes, so the verifier has to pad a short value on
// the left to its full width.
TEST(SignatureTest, EdDSAValuesAreRightAligned) {
  auto key = testing::ReadAs<PrivateKey>(testing::EdDSASecretKeyPacket());
  // Sign until R has a leading zero byte, then drop it as a signer may.
  for (int i = 0; i < 2000; ++i) {
    auto sig = NewSig(*key, SigTypeBinary);
    const std::string data = "message " + std::to_string(i);
    ASSERT_FALSE(sig->Sign(*HashOf(data), key.get(), nullptr));
    // About one R in 256 starts with a zero byte, so 2000 messages are very likely to contain one.
    // EdDSA signing is deterministic, so each run stops at the same message.
    if (sig->EdDSASigR.bytes[0] != 0) continue;
    sig->EdDSASigR.bytes = base::Bytes(sig->EdDSASigR.bytes.begin() + 1, sig->EdDSASigR.bytes.end());
    // The suffix and tag are untouched by the shortening, so only the handling of the short R is
    // being tested.
    EXPECT_FALSE(key->VerifySignature(*HashOf(data), *sig));
    return;
  }
  ADD_FAILURE() << "no R with a leading zero byte";
}

// Checks the exact bytes of the smallest suffix, then the order in which subpackets are built.
TEST(SignatureTest, HashedAreaOfABareSignature) {
  Signature sig;
  sig.PubKeyAlgo = PubKeyAlgoRSA;
  sig.Hash = hashes::Kind::kSHA256;
  sig.CreationTime = kSigned;
  // A zero lifetime must add no subpacket; if it did, the suffix would be longer than the 18 bytes
  // expected below.
  sig.SigLifetimeSecs = 0;
  sig.outSubpackets = sig.buildSubpackets();
  ASSERT_FALSE(sig.buildHashSuffix());
  // Six bytes of header, six for the creation time subpacket and six of trailer.
  ASSERT_EQ(sig.HashSuffix.size(), 18u);
  // Bytes 4 and 5 are the area length 6; then come subpacket length 5 and type 2.
  EXPECT_EQ(Wire(sig.HashSuffix.begin() + 4, sig.HashSuffix.begin() + 8), Cat({Hex("0006"), Hex("0502")}));
  // The trailer counts 6 + 6 = 12, hex 0c, and leaves itself out.
  EXPECT_EQ(Wire(sig.HashSuffix.end() - 6, sig.HashSuffix.end()), Hex("04ff0000000c"));

  sig.IssuerKeyId = 1;
  sig.FlagsValid = true;
  sig.FlagSign = true;
  sig.KeyLifetimeSecs = 60;
  std::vector<outputSubpacket> out = sig.buildSubpackets();
  ASSERT_EQ(out.size(), 4u);
  // The flags come before the key expiry although that has the higher place in neither number nor
  // field order; the order follows buildSubpackets.
  const uint8_t types[] = {creationTimeSubpacket, issuerSubpacket, keyFlagsSubpacket, keyExpirationSubpacket};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i].subpacketType, types[i]);
  EXPECT_EQ(out[2].contents[0], 0x02);
}

// Each case breaks one rule of the subpacket areas or of the version, and the message shows which
// check caught it.
TEST(SignatureParseTest, SubpacketRules) {
  // Length 2 covers the type byte and one byte of contents. Type 100 has no case in the parser, so
  // the critical mark decides.
  const Wire critical_unknown = {2, 100 | 0x80, 0};
  const Wire binding = SigPacket(Created(), {}, SigTypeSubkeyBinding);
  // An embedded signature has no packet header. The 20-byte body needs only a tag and a one-byte
  // length, so dropping two bytes leaves the body.
  const Wire embedded(binding.begin() + 2, binding.end());
  struct Case {
    Wire packet;
    const char* error;
  } cases[] = {
      // The hashed area is checked for a creation time before the other is read.
      {SigPacket({}, Created()), "openpgp: invalid data: no creation time in signature"},
      {SigPacket(Created(), Created()), "openpgp: invalid data: signature creation time in non-hashed area"},
      {SigPacket({}, {}), "openpgp: invalid data: no creation time in signature"},
      {SigPacket(Cat({Created(), critical_unknown}), {}),
       "openpgp: unsupported feature: unknown critical signature subpacket type 100"},
      {SigPacket(Created(), critical_unknown),
       "openpgp: unsupported feature: unknown critical signature subpacket type 100"},
      {SigPacket(Cat({Created(), Hex("00")}), {}), "openpgp: invalid data: zero length signature subpacket"},
      {SigPacket(Cat({Created(), Hex("0a1001020304")}), {}),
       "openpgp: invalid data: signature subpacket truncated"},
      {SigPacket(Cat({Created(), Subpacket(embeddedSignatureSubpacket, embedded)}), {}),
       "openpgp: invalid data: cross-signature has unexpected type 24"},
      {Packet(2, Hex("05")), "openpgp: unsupported feature: signature packet version 5"},
  };
  // In the truncated case the length byte says 10 while five bytes follow. Type 24 is a subkey
  // binding, where a cross-signature must be a primary key binding.
  for (const Case& c : cases) EXPECT_EQ(testing::ParseError(c.packet), c.error);
}

// Shows which subpackets count in the unhashed area and which are dropped, along with unknown and
// unsupported ones that do not stop the parse.
TEST(SignatureParseTest, WhichAreaCounts) {
  const Wire issuer_a = Subpacket(issuerSubpacket, Hex("0000000000000001"));
  const Wire issuer_b = Subpacket(issuerSubpacket, Hex("0000000000000002"));
  // Well formed, so its absence from the result can only come from its place in the unhashed area.
  const Wire lifetime = Subpacket(keyExpirationSubpacket, U32(3600));
  auto sig = testing::ReadAs<Signature>(
      SigPacket(Cat({Created(), issuer_a, Subpacket(100, Hex("01")), Subpacket(regularExpressionSubpacket | 0x80, Hex("2e")),
                     Subpacket(issuerFingerprint, Hex("04"))}),
                Cat({issuer_b, lifetime})));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->IssuerKeyId, 2u);          // the unhashed issuer overrides
  EXPECT_FALSE(sig->KeyLifetimeSecs);       // ignored when unhashed
  EXPECT_EQ(sig->Regex, ".");
  EXPECT_EQ(sig->StubbedOutCriticalError.Message(), "openpgp: unsupported feature: regex support is stubbed out");
  ASSERT_TRUE(sig->IssuerFingerprint);
  // The contents are a lone version byte, so the fingerprint is present but empty, which is not
  // the same as absent.
  EXPECT_TRUE(sig->IssuerFingerprint->empty());
  bool kept = false;
  // Type 100 sets no field, so the raw list is the one place where it can be seen.
  for (const outputSubpacket& s : sig->rawSubpackets) kept |= s.subpacketType == 100;
  EXPECT_TRUE(kept);
}

// Expiry is the creation time plus 3600 seconds. That exact second still passes and the next one
// does not; a lifetime of zero lasts however late the time is.
TEST(SignatureParseTest, KeyLifetimeExpiry) {
  auto sig = testing::ReadAs<Signature>(SigPacket(Cat({Created(), Subpacket(keyExpirationSubpacket, U32(3600))}), {}));
  ASSERT_NE(sig, nullptr);
  const int64_t made = testing::kKeyTime;
  EXPECT_FALSE(sig->KeyExpired(base::Time::FromUnix(made + 3600)));
  EXPECT_TRUE(sig->KeyExpired(base::Time::FromUnix(made + 3601)));
  auto forever = testing::ReadAs<Signature>(SigPacket(Cat({Created(), Subpacket(keyExpirationSubpacket, U32(0))}), {}));
  EXPECT_FALSE(forever->KeyExpired(base::Time::FromUnix(made + 1000000000)));
}

// The unhashed area is encoded afresh on writing, so a five-byte length for 201 comes back as the
// two bytes c0 09. The area shrinks from 206 to 203 bytes, and the outer lengths have to follow.
TEST(SignatureParseTest, LongLengthsAreReencodedShort) {
  const Wire long_subpacket = Cat({Hex("ff000000c9"), {100}, Wire(200, 7)});
  const Wire hashed = Created();
  auto sig = testing::ReadAs<Signature>(SigPacket(hashed, long_subpacket));
  ASSERT_NE(sig, nullptr);
  const Wire written = SerializeSig(*sig);
  const Wire expected_unhashed = Cat({Hex("c009"), {100}, Wire(200, 7)});
  // Everything else, the hashed area included, must come back byte for byte.
  EXPECT_EQ(written, SigPacket(hashed, expected_unhashed));
}

// The hashed material of version 3 is the type and the four-byte time, so hashed_length is 5 in a
// proper packet. Other values are passed to provoke an error.
Wire V3Sig(uint8_t version, uint8_t hashed_length, uint8_t algo) {
  return Packet(2, Cat({{version, hashed_length, SigTypeBinary}, U32(testing::kKeyTime), Wire(8, 1),
                        {algo, 8}, Hex("abcd"), Mpi(Hex("0102"))}));
}

TEST(SignatureV3Test, ParsesAndRefuses) {
  // Both old versions share one layout and must parse alike.
  for (uint8_t version : {2, 3}) {
    auto sig = testing::ReadAs<SignatureV3>(V3Sig(version, 5, PubKeyAlgoRSA));
    ASSERT_NE(sig, nullptr);
    // The packet holds eight bytes of 01, read as one 64-bit number.
    EXPECT_EQ(sig->IssuerKeyId, 0x0101010101010101u);
    EXPECT_EQ(sig->Hash, hashes::Kind::kSHA256);
  }
  EXPECT_EQ(testing::ParseError(V3Sig(3, 6, PubKeyAlgoRSA)),
            "openpgp: unsupported feature: invalid hashed material length 6");
  // ECDSA is accepted in version-4 signatures but refused here.
  EXPECT_EQ(testing::ParseError(V3Sig(3, 5, PubKeyAlgoECDSA)),
            "openpgp: unsupported feature: public key algorithm 19");
}

// Compares the written packet with fixed bytes, reads it back, then changes one byte at a time to
// trigger a refusal.
TEST(OnePassSignatureTest, WritesAndRefuses) {
  OnePassSignature ops;
  ops.SigType = SigTypeBinary;
  ops.Hash = hashes::Kind::kSHA256;
  ops.PubKeyAlgo = PubKeyAlgoRSA;
  ops.KeyId = 0x1122334455667788;
  ops.IsLast = true;
  const Wire written = testing::Written(ops);
  // c4 is the header for packet type 4 and 0d the length 13: version 3, type, hash, key algorithm,
  // eight bytes of key id and the last-signature mark.
  EXPECT_EQ(written, Hex("c40d03000801112233445566778801"));
  auto parsed = testing::ReadAs<OnePassSignature>(written);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->KeyId, ops.KeyId);
  EXPECT_TRUE(parsed->IsLast);
  // Only the leading version byte differs from the accepted body.
  EXPECT_EQ(testing::ParseError(Packet(4, Hex("04000801112233445566778801"))),
            "openpgp: unsupported feature: one-pass-signature packet version 4");
  // Here the version is again 4 but the hash byte is 4 too, and the message shows that the hash is
  // looked up before the version is judged.
  EXPECT_EQ(testing::ParseError(Packet(4, Hex("04000401112233445566778801"))),
            "openpgp: unsupported feature: hash function: 4");
}

}  // namespace
}  // namespace packet
