/*
 * Tests the key pairs and the KID, import, signature and packet helpers around them. Secrets are
 * fixed patterns, so derived keys repeat from run to run, and libsodium serves as an independent
 * check on key derivation, signatures, boxes and HMAC. Failure cases mostly copy a good record,
 * change one field and compare the error, which also pins the order in which the checks run.
 */
#include "libob/naclwrap/key_pairs.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "base/format.h"
#include "crypto/entropy/testing/fixed_source.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_ids.h"

namespace libob {
namespace {

// Secret(1) is the bytes 1, 2, up to 32. The cast keeps the low eight bits, so a fill above 224
// would wrap round to zero.
std::array<uint8_t, 32> Secret(uint8_t fill) {
  std::array<uint8_t, 32> s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(fill + i);
  return s;
}

// Comparing text lets std::array keys be set against libsodium's plain arrays, and makes a
// mismatch readable.
std::string Hex(std::span<const uint8_t> b) { return base::Format("%x", base::Bytes(b)); }

// A KID is two header bytes, the 32-byte key and one trailer byte: 35 bytes, or 70 hex digits.
TEST(NaclKeysTest, KeyIDLayout) {
  NaclSigningKeyPair zero;
  // A default pair has 32 zero bytes as its public key, hence the 64 zeros between header and
  // trailer.
  EXPECT_EQ(zero.GetKID().String(), "0120" + std::string(64, '0') + "0a");
  EXPECT_TRUE(zero.IsNil());
  NaclDHKeyPair dh = MakeNaclDHKeyPairFromSecret(Secret(1));
  EXPECT_FALSE(dh.IsNil());
  EXPECT_EQ(dh.GetKID().String(), "0121" + Hex(dh.Public) + "0a");
  EXPECT_EQ(dh.GetBinaryKID().bytes().size(), kNaclKIDSize);
  EXPECT_EQ(dh.Encode(), dh.GetKID().String());
  // The second byte tells the kinds apart: 21 for the DH pair, 20 for the signing pair and 01 for
  // PGP below.
  EXPECT_TRUE(KIDIsDeviceEncrypt(dh.GetKID()));
  EXPECT_TRUE(KIDIsDeviceVerify(zero.GetKID()));
  EXPECT_TRUE(KIDIsPGP(oxbeam1::KID("0101aa0a")));
}

TEST(NaclKeysTest, DerivedPairsMatchLibsodium) {
  const auto secret = Secret(7);
  NaclSigningKeyPair sig = MakeNaclSigningKeyPairFromSecret(secret);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_seed_keypair(pk, sk, secret.data()), 0);
  EXPECT_EQ(Hex(sig.Public), Hex(pk));
  // Compares the whole 64-byte private key, so the seed half and the public half must both agree
  // with libsodium.
  EXPECT_EQ(Hex(sig.Private->span()), Hex(sk));

  NaclDHKeyPair dh = MakeNaclDHKeyPairFromSecret(secret);
  unsigned char dh_pk[32];
  // Multiplying the base point by the secret is the definition of the public key, so no seed
  // expansion is involved here.
  ASSERT_EQ(crypto_scalarmult_base(dh_pk, secret.data()), 0);
  EXPECT_EQ(Hex(dh.Public), Hex(dh_pk));
}

TEST(NaclKeysTest, ImportKeypairFromKIDErrors) {
  // 64 hex digits stand for a 32-byte key of 0xaa, the right size for both kinds.
  const std::string key(64, 'a');
  // The cases cover key size, type, header, trailer and total length. Dropping two digits leaves a
  // 31-byte key, and adding "aa" makes it 33. The type byte 22 is hex, so the message shows it as
  // 34.
  const struct {
    std::string kid;
    std::string error;
  } cases[] = {
      {"0121" + key.substr(2) + "0a", "Bad key found: Bad DH key size"},
      {"0122" + key + "0a", "Bad key found: Bad key prefix: 34"},
      {"0220" + key + "0a", "Bad key found: bad header or trailer found"},
      {"0120" + key + "0b", "Bad key found: bad header or trailer found"},
      {"0120", "Bad key found: KID was way too short"},
      {"not hex", "Bad key found: KID was way too short"},
      {"0120" + key + "aa0a", "Bad key found: Bad EdDSA key size"},
  };
  for (const auto& c : cases) {
    auto r = ImportKeypairFromKID(oxbeam1::KID(c.kid));
    ASSERT_FALSE(r.ok()) << c.kid;
    EXPECT_EQ(r.error().Message(), c.error) << c.kid;
    EXPECT_TRUE(base::isType<BadKeyError>(r.error()));
    EXPECT_EQ(r.error().get()->Stack(), nullptr) << "key errors come back unwrapped";
  }
  auto sig = ImportKeypairFromKID(oxbeam1::KID("0120" + key + "0a"));
  ASSERT_TRUE(sig.ok());
  // The type byte decides which class comes back behind the GenericKey pointer, and a KID yields a
  // pair with no private part.
  EXPECT_NE(dynamic_cast<NaclSigningKeyPair*>(sig->get()), nullptr);
  EXPECT_FALSE((*sig)->HasSecretKey());
  auto dh = ImportKeypairFromKID(oxbeam1::KID("0121" + key + "0a"));
  ASSERT_TRUE(dh.ok());
  EXPECT_NE(dynamic_cast<NaclDHKeyPair*>(dh->get()), nullptr);
  EXPECT_EQ((*dh)->GetKID().String(), "0121" + key + "0a");
}

TEST(NaclKeysTest, ImportFromBytes) {
  NaclDHKeyPair dh = MakeNaclDHKeyPairFromSecret(Secret(3));
  NaclSigningKeyPair sig = MakeNaclSigningKeyPairFromSecret(Secret(3));
  const base::Bytes dh_kid = dh.GetBinaryKID().bytes();
  const base::Bytes sig_kid = sig.GetBinaryKID().bytes();

  // The signing KID has the right length, so what fails is its type byte.
  auto wrong_type = ImportNaclDHKeyPairFromBytes(sig_kid.span(), std::nullopt);
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_EQ(wrong_type.error().Message(), "Bad key found: bad header or trailer bytes");
  // Cutting the trailer leaves 34 of the 35 bytes, and the length is what gets reported.
  auto short_kid = ImportNaclDHKeyPairFromBytes(dh_kid.span().first(34), std::nullopt);
  ASSERT_FALSE(short_kid.ok());
  EXPECT_EQ(short_kid.error().Message(), "Bad key found: Wrong length; wanted 35, got 34");
  auto bad_private = ImportNaclDHKeyPairFromBytes(dh_kid.span(), base::Bytes(31, 0).span());
  ASSERT_FALSE(bad_private.ok());
  EXPECT_EQ(bad_private.error().Message(), "Bad key found: Secret key was wrong size");
  // A signing key's private part is 64 bytes, so a bare 32-byte seed is refused although the same
  // length suits a DH key.
  auto bad_sig_private = ImportNaclSigningKeyPairFromBytes(sig_kid.span(), base::Bytes(32, 0).span());
  ASSERT_FALSE(bad_sig_private.ok());
  EXPECT_EQ(bad_sig_private.error().Message(), "Bad key found: Secret key was wrong size");

  auto exported = dh.ExportPublicAndPrivate();
  ASSERT_TRUE(exported.ok());
  // The exported public half is in KID form, which is what the import function takes.
  auto back = ImportNaclDHKeyPairFromBytes(exported->RawPublicKey.span(), std::span<const uint8_t>(exported->RawPrivateKey));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Public, dh.Public);
  // Compares the keys behind the pointers, since the imported pair has a private object of its
  // own.
  EXPECT_TRUE(*back->Private == *dh.Private);

  auto sig_exported = sig.ExportPublicAndPrivate();
  ASSERT_TRUE(sig_exported.ok());
  EXPECT_EQ(sig_exported->RawPrivateKey.size(), 64u);
  auto sig_back = ImportNaclSigningKeyPairFromBytes(sig_exported->RawPublicKey.span(),
                                                    std::span<const uint8_t>(sig_exported->RawPrivateKey));
  ASSERT_TRUE(sig_back.ok());
  EXPECT_TRUE(sig_back->CanSign());

  // The KID text holds the public key alone, so the pair made from it can neither sign nor export
  // a private part.
  auto public_only = ImportNaclSigningKeyPairFromHex(sig.GetKID().String());
  ASSERT_TRUE(public_only.ok());
  EXPECT_EQ(public_only->Public, sig.Public);
  EXPECT_FALSE(public_only->HasSecretKey());
  EXPECT_TRUE(base::isType<NoSecretKeyError>(public_only->ExportPublicAndPrivate().error()));
}

TEST(NaclKeysTest, SignaturesOfBothVersions) {
  NaclSigningKeyPair pair = MakeNaclSigningKeyPairFromSecret(Secret(9));
  const base::Bytes msg = base::Bytes::FromString("the message");

  auto v0 = pair.Sign(msg);
  ASSERT_TRUE(v0.ok());
  EXPECT_EQ(v0->Version, 0);
  // 32 is 0x20, the same type byte as in a signing KID.
  EXPECT_EQ(v0->SigType, 32);
  EXPECT_EQ(v0->HashType, 10);
  EXPECT_TRUE(v0->Detached);
  EXPECT_EQ(v0->Payload, msg);
  EXPECT_EQ(v0->Kid, pair.GetBinaryKID().bytes());
  // Verify works from the record alone: it takes the public key from Kid and returns it as the
  // signer.
  auto signer = v0->Verify();
  ASSERT_TRUE(signer.ok());
  EXPECT_EQ(*signer, pair.Public);
  // The signature is libsodium's over the message itself.
  EXPECT_EQ(crypto_sign_verify_detached(v0->Sig.data(), msg.data(), msg.size(), pair.Public.data()), 0);

  auto v2 = pair.SignV2(msg, SignaturePrefix("Oxbeam-test"));
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(v2->Version, 2);
  EXPECT_EQ(v2->Prefix, "Oxbeam-test");
  EXPECT_EQ(v2->Payload, msg) << "the payload holds the bare message";
  EXPECT_TRUE(v2->Verify().ok());
  // The zero byte is added as a single char, because a zero inside a plain string literal would
  // end the std::string there.
  base::Bytes prefixed = base::Bytes::FromString(std::string("Oxbeam-test") + '\0' + "the message");
  EXPECT_EQ(crypto_sign_verify_detached(v2->Sig.data(), prefixed.data(), prefixed.size(), pair.Public.data()), 0);

  NaclSigInfo other_prefix = *v2;
  // Changes the last letter of the prefix and leaves the payload alone, which shows that the
  // signature covers the prefix.
  other_prefix.Prefix = "Oxbeam-tesu";
  EXPECT_TRUE(base::isType<VerificationError>(other_prefix.Verify().error()));
  NaclSigInfo as_v0 = *v2;
  // As version 0 the record is checked against the bare payload, but the signature covers the
  // prefixed bytes.
  as_v0.Version = 0;
  EXPECT_EQ(as_v0.Verify().error().Message(), "Verification failed");
  NaclSigInfo v3 = *v2;
  v3.Version = 3;
  EXPECT_EQ(v3.Verify().error().Message(), "unhandled signature version: 3");
  NaclSigInfo dh_kid = *v0;
  // Byte 1 of a KID is the type. 0x21 marks a DH key, so the record fails on its key before the
  // signature counts.
  dh_kid.Kid[1] = 0x21;
  EXPECT_EQ(dh_kid.Verify().error().Message(), "Bad key found");
  NaclSigInfo altered = *v0;
  altered.Payload[0] ^= 1;
  EXPECT_TRUE(base::isType<VerificationError>(altered.Verify().error()));

  // The length 3 keeps the zero byte inside the string; without it the constructor would stop
  // after "a".
  for (const std::string& bad : {std::string(), std::string("a\0b", 3)}) {
    auto r = pair.SignV2(msg, SignaturePrefix(bad));
    EXPECT_TRUE(base::isType<BadSignaturePrefixError>(r.error())) << r.error().Message();
  }
  NaclSigningKeyPair public_only(pair.Public);
  EXPECT_TRUE(base::isType<NoSecretKeyError>(public_only.Sign(msg).error()));
  // Both the prefix and the key are unfit here, and the prefix error must win.
  EXPECT_TRUE(base::isType<BadSignaturePrefixError>(public_only.SignV2(msg, SignaturePrefix("")).error()));
}

TEST(NaclKeysTest, EncryptAndDecrypt) {
  NaclDHKeyPair bob = MakeNaclDHKeyPairFromSecret(Secret(20));
  NaclDHKeyPair alice = MakeNaclDHKeyPairFromSecret(Secret(40));
  const base::Bytes msg = base::Bytes::FromString("for bob");

  auto info = bob.Encrypt(msg, &alice);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->EncryptionType, 33);
  EXPECT_EQ(info->Nonce.size(), 24u);
  // The box adds a 16-byte authentication tag, so the 7 bytes of "for bob" become 23.
  EXPECT_EQ(info->Ciphertext.size(), msg.size() + 16);
  EXPECT_EQ(info->Receiver, bob.GetBinaryKID().bytes());
  EXPECT_EQ(info->Sender, alice.GetBinaryKID().bytes());
  // libsodium opens it.
  base::Bytes opened(msg.size(), 0);
  // Opening takes the sender's public key and the receiver's private key, the mirror of what
  // sealing used.
  EXPECT_EQ(crypto_box_open_easy(opened.data(), info->Ciphertext.data(), info->Ciphertext.size(), info->Nonce.data(),
                                 alice.Public.data(), bob.Private->data()),
            0);
  EXPECT_EQ(opened, msg);

  auto out = bob.Decrypt(*info);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(out->plaintext, msg);
  EXPECT_EQ(out->sender, alice.GetKID());

  // A box that libsodium made opens too.
  NaclEncryptionInfo theirs = *info;
  // Keeps the sender, receiver and type of the good record and replaces its nonce. The ciphertext
  // buffer already has message size plus 16 bytes, so libsodium can write its box in place.
  randombytes_buf(theirs.Nonce.data(), theirs.Nonce.size());
  ASSERT_EQ(crypto_box_easy(theirs.Ciphertext.data(), msg.data(), msg.size(), theirs.Nonce.data(), bob.Public.data(),
                            alice.Private->data()),
            0);
  ASSERT_TRUE(bob.Decrypt(theirs).ok());

  // Lambdas without captures convert to plain function pointers, so the other key is passed in as
  // a parameter. Setting the sender's type byte to 0x20 makes it a valid signing KID, while
  // dropping its last byte breaks the KID itself, hence the two different errors.
  const struct {
    const char* name;
    void (*change)(NaclEncryptionInfo&, const NaclDHKeyPair& other);
    std::string error;
  } cases[] = {
      {"type", [](NaclEncryptionInfo& i, const NaclDHKeyPair&) { i.EncryptionType = 32; }, "Bad packet type; can't decrypt"},
      {"nonce", [](NaclEncryptionInfo& i, const NaclDHKeyPair&) { i.Nonce.pop_back(); }, "Bad packet nonce; can't decrypt"},
      {"sender", [](NaclEncryptionInfo& i, const NaclDHKeyPair&) { i.Sender[1] = 0x20; }, "Bad sender key"},
      {"sender kid", [](NaclEncryptionInfo& i, const NaclDHKeyPair&) { i.Sender.pop_back(); }, "Bad key found: bad header or trailer found"},
      {"receiver", [](NaclEncryptionInfo& i, const NaclDHKeyPair& o) { i.Receiver = o.GetBinaryKID().bytes(); }, "Bad receiver key"},
      {"box", [](NaclEncryptionInfo& i, const NaclDHKeyPair&) { i.Ciphertext[0] ^= 1; }, "box.Open failure; ciphertext was corrupted or wrong key"},
  };
  for (const auto& c : cases) {
    // Starts again from the good record, so changes do not add up from case to case.
    NaclEncryptionInfo changed = *info;
    c.change(changed, alice);
    auto r = bob.Decrypt(changed);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
  }
  // Addressed to alice: the box would open for bob (the agreement is symmetric) but is refused.
  EXPECT_TRUE(base::isType<DecryptWrongReceiverError>(alice.Decrypt(*info).error()));
  // The private part is checked before the record is looked at, so even a good record gives this
  // error.
  EXPECT_TRUE(base::isType<NoSecretKeyError>(NaclDHKeyPair(bob.Public).Decrypt(*info).error()));
  // A sender that is given must hold its private part; Encrypt does not fall back to a fresh pair.
  const NaclDHKeyPair alice_public(alice.Public);
  EXPECT_TRUE(base::isType<NoSecretKeyError>(bob.Encrypt(msg, &alice_public).error()));
}

TEST(NaclKeysTest, EncryptWithoutSenderUsesAFreshKeyEachTime) {
  NaclDHKeyPair bob = MakeNaclDHKeyPairFromSecret(Secret(20));
  const base::Bytes msg = base::Bytes::FromString("same");
  auto a = bob.Encrypt(msg, nullptr);
  auto b = bob.Encrypt(msg, nullptr);
  ASSERT_TRUE(a.ok() && b.ok());
  // A new sender KID shows that the key pair was made anew, not just the nonce.
  EXPECT_NE(a->Sender, b->Sender);
  EXPECT_NE(a->Nonce, b->Nonce);
  EXPECT_NE(a->Ciphertext, b->Ciphertext);
  // The fresh private key is gone by now; the public half in the record is enough for bob.
  EXPECT_TRUE(bob.Decrypt(*a).ok());
}

TEST(NaclKeysTest, ShortRandomReads) {
  NaclDHKeyPair bob = MakeNaclDHKeyPairFromSecret(Secret(20));
  NaclDHKeyPair alice = MakeNaclDHKeyPairFromSecret(Secret(40));
  const std::vector<uint8_t> ten(10, 1);
  entropy::testing::FixedSource source(ten);
  // Alice is given, so no key is generated and the nonce is the first read. It needs 24 bytes and
  // gets 10.
  auto r = bob.Encrypt(base::AsBytes("x"), &alice, &source);
  EXPECT_EQ(r.error().Message(), "Short random read: 10");
  // A second source, because the first has been read from already. This time the 32-byte private
  // key falls short.
  entropy::testing::FixedSource too_short(ten);
  EXPECT_FALSE(GenerateNaclDHKeyPair(&too_short).ok());
}

TEST(NaclKeysTest, DerivedKeys) {
  const auto secret = Secret(5);
  // The text "7 bytes" is itself 7 bytes long, one short of the minimum, and "8 bytes!" just meets
  // it.
  EXPECT_EQ(DeriveFromSecret(secret, "7 bytes").error().Message(), "key generation error: reason must be at least 8 bytes");
  auto key = DeriveFromSecret(secret, "8 bytes!");
  ASSERT_TRUE(key.ok());
  unsigned char want[32];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, secret.data(), secret.size());
  // The count of 8 leaves out the literal's terminating zero, which is not part of the reason.
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>("8 bytes!"), 8);
  crypto_auth_hmacsha256_final(&st, want);
  EXPECT_EQ(Hex(key->span()), Hex(want));
  // The text form gives the size and no key bytes, so printing a key does not reveal it.
  EXPECT_EQ(key->String(), "{private 32 bytes}");

  NaclDHKeyPair dh = MakeNaclDHKeyPairFromSecret(secret);
  auto same = dh.SecretSymmetricKey("8 bytes!");
  ASSERT_TRUE(same.ok());
  // The DH pair's private key is the secret itself, so both routes run the same HMAC.
  EXPECT_TRUE(*same == *key);
  EXPECT_TRUE(base::isType<NoSecretKeyError>(NaclDHKeyPair(dh.Public).SecretSymmetricKey("8 bytes!").error()));
  // Refused although this pair holds its private part, because the kind of key decides.
  EXPECT_TRUE(base::isType<KeyCannotEncryptError>(MakeNaclSigningKeyPairFromSecret(secret).SecretSymmetricKey("8 bytes!").error()));
}

TEST(NaclKeysTest, WhatEachKindCanDo) {
  NaclSigningKeyPair sig = MakeNaclSigningKeyPairFromSecret(Secret(1));
  NaclDHKeyPair dh = MakeNaclDHKeyPairFromSecret(Secret(1));
  NaclDHKeyPair dh_public(dh.Public);
  EXPECT_TRUE(sig.CanSign());
  EXPECT_FALSE(sig.CanEncrypt() || sig.CanDecrypt());
  EXPECT_FALSE(NaclSigningKeyPair(sig.Public).CanSign());
  EXPECT_TRUE(dh.CanEncrypt() && dh.CanDecrypt());
  EXPECT_FALSE(dh.CanSign());
  EXPECT_FALSE(dh_public.CanDecrypt());
  // Encrypting to a key takes its public part alone, so a public-only pair still can.
  EXPECT_TRUE(dh_public.CanEncrypt());
  EXPECT_TRUE(CanEncrypt(dh_public));
  EXPECT_FALSE(CanEncrypt(sig));
  // 32 and 33 are 0x20 and 0x21, the type bytes seen in the KIDs.
  EXPECT_EQ(sig.GetAlgoType(), 32);
  EXPECT_EQ(dh.GetAlgoType(), 33);
  EXPECT_FALSE(sig.GetFingerprintP().has_value());
  EXPECT_TRUE(dh.CheckSecretKey().ok());
  EXPECT_TRUE(base::isType<NoSecretKeyError>(dh_public.CheckSecretKey()));
  EXPECT_EQ(sig.VerboseDescription(), "255-bit EdDSA signing key (" + sig.GetKID().ToShortIDString() + ")");
  EXPECT_EQ(dh.VerboseDescription(), "255-bit Curve25519 DH key (" + dh.ToShortIDString() + ")");
  const base::Context ctx = base::Context::Background();
  EXPECT_TRUE(base::isType<KeyCannotSignError>(dh.SignToString(base::AsBytes("x")).error()));
  // "sig" is no real signature, but a DH pair refuses without reading its arguments.
  EXPECT_TRUE(base::isType<KeyCannotVerifyError>(dh.VerifyString(ctx, "sig", base::AsBytes("x")).error()));
  EXPECT_TRUE(base::isType<KeyCannotVerifyError>(dh.VerifyStringAndExtract(ctx, "sig").error()));
  EXPECT_TRUE(base::isType<KeyCannotEncryptError>(sig.EncryptToString(base::AsBytes("x"), nullptr).error()));
  EXPECT_TRUE(base::isType<KeyCannotDecryptError>(sig.DecryptFromString("x").error()));

  NaclDHKeyPair clone = dh.Clone();
  // Different addresses with equal contents show a deep copy, in contrast to the plain copy below.
  EXPECT_NE(clone.Private.get(), dh.Private.get());
  EXPECT_TRUE(*clone.Private == *dh.Private);
  NaclDHKeyPair copy = dh;
  EXPECT_EQ(copy.Private.get(), dh.Private.get()) << "copies share the private part";
  EXPECT_EQ(base::Format("%v", *dh.Private), "{private 32 bytes}");
}

TEST(NaclKeysTest, ParseGenericKeyAndQueries) {
  NaclSigningKeyPair sig = MakeNaclSigningKeyPairFromSecret(Secret(2));
  auto parsed = ParseGenericKey(sig.GetKID().String());
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->warnings.empty());
  // The parsed text is a KID, so the key comes back without its private part.
  EXPECT_FALSE(parsed->key->CanSign());
  EXPECT_EQ(parsed->key->GetKID(), sig.GetKID());
  // A PGP header line with no body must fail, and so must a KID header with no key after it.
  EXPECT_FALSE(ParseGenericKey("-----BEGIN PGP PUBLIC KEY BLOCK-----").ok());
  EXPECT_FALSE(ParseGenericKey("0120").ok());

  // The first 10 hex digits are the two header bytes and three bytes of the key. They match as a
  // prefix when the last argument is false, but not when it is true.
  EXPECT_TRUE(KeyMatchesQuery(sig, sig.GetKID().String().substr(0, 10), false));
  EXPECT_FALSE(KeyMatchesQuery(sig, sig.GetKID().String().substr(0, 10), true));
  EXPECT_TRUE(KeyMatchesQuery(sig, sig.ToShortIDString(), false));
}

TEST(NaclKeysTest, GetKIDFromJSON) {
  auto w = jsonw::Wrapper::Unmarshal(R"({"k":"0120ab","n":[3]})");
  ASSERT_TRUE(w.ok());
  auto kid = GetKID(w->AtKey("k"));
  ASSERT_TRUE(kid.ok());
  // The KID comes back as written, although it is far shorter than a full one.
  EXPECT_EQ(kid->String(), "0120ab");
  // The value under "n" is an array, and a KID is read from a JSON string.
  EXPECT_FALSE(GetKID(w->AtKey("n")).ok());
}

}  // namespace
}  // namespace libob
