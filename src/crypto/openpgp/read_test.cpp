/*
 * Builds OpenPGP messages byte by byte and checks what ReadMessage makes of them: plain,
 * compressed, signed, encrypted, and signed inside encrypted. The helpers produce packet bytes,
 * and a test joins them with Cat in stream order, so a signed message is a one-pass packet, the
 * literal data and then the signature. Read parses up to the body and ReadBody drains it. Only
 * then do the tests look at SignatureError, because the signature and the integrity digest lie
 * behind the data. Ring supplies the signing key and an RSA subkey for encryption.
 */
#include "crypto/openpgp/read.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "crypto/cipher/block.h"
#include "crypto/openpgp/errors/errors.h"
#include "crypto/openpgp/packet/encrypted_key.h"
#include "crypto/openpgp/testing/entities.h"

namespace openpgp {
namespace {

using packet::testing::Hex;
using packet::testing::Mpi;
using packet::testing::Packet;
using packet::testing::Text;
using packet::testing::U32;
using testing::Cat;
using testing::SigSpec;
using testing::Wire;

// The body is the format byte, a zero length for the file name, a zero date and then the data,
// which so starts at offset 6.
Wire Literal(std::string_view data, char format = 'b') {
  return Packet(11, Cat({{static_cast<uint8_t>(format), 0}, U32(0), Text(data)}));
}

// Announces a signature so that the reader can start hashing before it meets the data. With last
// false the packet promises another one-pass packet, which is how the nested case is made.
Wire OnePass(const packet::PrivateKey& signer, packet::SignatureType type, bool last = true) {
  packet::OnePassSignature ops;
  ops.SigType = type;
  ops.Hash = hashes::Kind::kSHA256;
  ops.PubKeyAlgo = signer.PubKeyAlgo;
  ops.KeyId = signer.KeyId;
  ops.IsLast = last;
  return testing::Bytes(ops);
}

// A signature over exactly these bytes (already canonical for text).
Wire DataSig(const packet::PrivateKey& signer, std::string_view hashed, packet::SignatureType type,
             const SigSpec& spec = {}) {
  // The hash is handed to SignOver unfinished, because an OpenPGP signature also covers fields of
  // its own packet, and those are hashed after the data.
  auto sig = testing::NewSig(type, signer, spec);
  auto h = hashes::New(sig->Hash);
  h->Update(base::AsBytes(hashed));
  testing::SignOver(*sig, *h, signer, spec);
  return testing::Bytes(*sig);
}

// The key must have 32 bytes for AES-256, which holds for a SHA-256 digest and for the session
// keys used here. This packet format prescribes the zero IV; the prefix that Encrypted puts in
// front does the work of a random one.
Wire CFB(const Wire& key, const Wire& plain) {
  auto block = packet::NewCipher(packet::CipherAES256, key);
  EXPECT_TRUE(block.ok());
  Wire out(plain.size());
  cipher::NewCFBEncrypter(*block, Wire(16, 0))->XORKeyStream(out, plain);
  return out;
}

// Integrity-protected encrypted data (tag 18) under an AES-256 key.
Wire Encrypted(const Wire& key, const Wire& inner, bool damage = false) {
  // Sixteen bytes, one cipher block, plus a repeat of the last two make an 18-byte prefix. The
  // repeat lets a reader notice a wrong key before it hands out any body.
  Wire prefix(16, 0x77);
  prefix.push_back(0x77);
  prefix.push_back(0x77);
  // d314 is the header of the closing digest packet: tag 19, length 20, the size of a SHA-1
  // digest. It is hashed together with the prefix and the inner packets, so it has to be in place
  // before the digest is taken.
  Wire plain = Cat({prefix, inner, Hex("d314")});
  const base::Bytes mdc = hashes::Digest(hashes::Kind::kSHA1, plain);
  plain.insert(plain.end(), mdc.begin(), mdc.end());
  // The bit is flipped after hashing and before encryption, so the digest no longer fits. It sits
  // in the last byte of inner, which leaves the packet headers readable: a literal "secret"
  // decrypts to "secreu".
  if (damage) plain[prefix.size() + inner.size() - 1] ^= 0x01;
  return Packet(18, Cat({{1}, CFB(key, plain)}));
}

// A passphrase-encrypted session key that is the SHA-256 of the passphrase.
Wire PassphraseKey() { return Packet(3, Hex("04090008")); }
// One digest is enough, because the 32 bytes of SHA-256 fill an AES-256 key in the first
// derivation round, and that round has no zero bytes in front. PassphraseKey names the simple,
// unsalted derivation with hash 8, so nothing else is hashed.
Wire KeyOf(std::string_view passphrase) {
  const base::Bytes k = hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(passphrase));
  return Wire(k.begin(), k.end());
}

// A session key encrypted to an RSA key.
Wire RSAEncryptedKey(const packet::PublicKey& to, const Wire& session) {
  // The checksum is the 16-bit sum of the session key bytes without the cipher byte, stored high
  // byte first. For 32 bytes of 0x33 it is 1632, or 0x0660, written as 06 60.
  const uint16_t sum = packet::checksumKeyMaterial(session);
  return packet::testing::RSAEncryptedKeyPacket(
      to, Cat({{packet::CipherAES256}, session, {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}}));
}

// The entity is parsed back from serialized packets, so its keys are objects apart from the
// members primary and rsa: locking the subkey inside ring leaves rsa as it was. The subkey is
// flagged for encryption only, so the tests sign with the primary key.
struct Ring {
  std::shared_ptr<packet::PrivateKey> primary = testing::EdDSAKey(0x42);
  std::shared_ptr<packet::PrivateKey> rsa = testing::RSAKey(true);
  EntityList ring;

  Ring() {
    ring.entities.push_back(testing::MustReadEntity(
        Cat({testing::Bytes(*primary), testing::UserIdPacket("Alice"),
             testing::UserIdSig("Alice", *primary, *primary, packet::SigTypePositiveCert),
             testing::Bytes(*rsa),
             testing::SubkeySig(*primary, *rsa, packet::SigTypeSubkeyBinding,
                                {.flags = KeyFlagEncryptCommunications | KeyFlagEncryptStorage})})));
  }
  // Gives the parsed subkey, the one ReadMessage works with, and not the rsa member.
  const packet::PrivateKey& Rsa() const { return *ring[0]->Subkeys[0].PrivateKey; }
};

base::Result<std::shared_ptr<MessageDetails>> Read(const Wire& message, const KeyRing& ring,
                                                   const PromptFunction& prompt = nullptr) {
  return ReadMessage(packet::testing::Source(message), ring, prompt, nullptr);
}

struct Body {
  std::string data;
  std::string error;
};

// Reading to the end is what brings the integrity and signature checks about. A failed read gives
// only the error text and drops the bytes that came before it.
Body ReadBody(MessageDetails& md) {
  base::Result<base::Bytes> all = streams::ReadAll(*md.UnverifiedBody);
  if (!all.ok()) return {"", all.error().Message()};
  return {std::string(all->view()), ""};
}

std::string Message(const base::Error& err) { return err ? err.Message() : ""; }

TEST(ReadMessageTest, UnencryptedLiteralData) {
  Ring r;
  Wire compressed(200);
  // compress takes size as the room available and sets it to the bytes written. Without the resize
  // below, the packet would carry trailing zeros.
  uLongf size = compressed.size();
  const Wire literal = Literal("hello");
  ASSERT_EQ(compress(compressed.data(), &size, literal.data(), literal.size()), Z_OK);
  compressed.resize(size);
  // A user ID packet in front is skipped and a compressed packet is opened, so all three inputs
  // must give the same result.
  const Wire inputs[] = {
      literal,
      Cat({Packet(13, Text("ignored")), literal}),
      Packet(8, Cat({{packet::CompressionZLIB}, compressed})),
  };
  for (const Wire& input : inputs) {
    auto md = Read(input, r.ring);
    ASSERT_TRUE(md.ok()) << md.error().Message();
    EXPECT_FALSE((*md)->IsEncrypted);
    EXPECT_FALSE((*md)->IsSigned);
    EXPECT_EQ(ReadBody(**md).data, "hello");
    EXPECT_FALSE((*md)->SignatureError);
  }
  EXPECT_EQ(Read({}, r.ring).error(), base::EndOfStream());
}

TEST(ReadMessageTest, SignedMessages) {
  Ring r;
  auto other = testing::EdDSAKey(0x43);
  const auto& key = *r.primary;
  const Wire fp(key.Fingerprint.begin(), key.Fingerprint.end());
  // Both fingerprint rows carry a signature made with the right key. With other_fp the named
  // fingerprint alone is enough to have it refused.
  const Wire other_fp(other->Fingerprint.begin(), other->Fingerprint.end());
  const char* kBad = "openpgp: invalid signature: EdDSA verification failure";
  // signature_error is what SignatureError must hold once the body is read, and signed_by tells
  // whether the signer is found in the ring. The last row has no signer and no error either, so an
  // empty SignatureError speaks for the signature only when SignedBy is set. In the text row the
  // body keeps its bare LF, although the signature covers CR LF.
  struct Case {
    const char* name;
    Wire message;
    std::string body;
    std::string signature_error;
    bool signed_by = true;
  } cases[] = {
      {"binary", Cat({OnePass(key, packet::SigTypeBinary), Literal("data"), DataSig(key, "data", packet::SigTypeBinary)}),
       "data", ""},
      {"text, hashed with CR LF",
       Cat({OnePass(key, packet::SigTypeText), Literal("a\nb\r\nc", 't'),
            DataSig(key, "a\r\nb\r\nc", packet::SigTypeText)}),
       "a\nb\r\nc", ""},
      {"tampered data", Cat({OnePass(key, packet::SigTypeBinary), Literal("dat4"), DataSig(key, "data", packet::SigTypeBinary)}),
       "dat4", kBad},
      {"a signature by another key",
       Cat({OnePass(key, packet::SigTypeBinary), Literal("data"),
            DataSig(key, "data", packet::SigTypeBinary, {.forger = other.get()})}),
       "data", kBad},
      {"the signer's fingerprint",
       Cat({OnePass(key, packet::SigTypeBinary), Literal("data"),
            DataSig(key, "data", packet::SigTypeBinary, {.issuer_fingerprint = fp})}),
       "data", ""},
      {"another key's fingerprint",
       Cat({OnePass(key, packet::SigTypeBinary), Literal("data"),
            DataSig(key, "data", packet::SigTypeBinary, {.issuer_fingerprint = other_fp})}),
       "data", "openpgp: invalid data: bad key fingerprint"},
      {"no signature after the data",
       Cat({OnePass(key, packet::SigTypeBinary), Literal("data"), Packet(13, Text("x"))}), "data",
       "openpgp: invalid data: LiteralData not followed by Signature"},
      {"the message ends after the data", Cat({OnePass(key, packet::SigTypeBinary), Literal("data")}),
       "data", "EOF"},
      {"a signer not in the key ring",
       Cat({OnePass(*other, packet::SigTypeBinary), Literal("data"), DataSig(*other, "data", packet::SigTypeBinary)}),
       "data", "", false},
  };
  for (const Case& c : cases) {
    auto md = Read(c.message, r.ring);
    ASSERT_TRUE(md.ok()) << c.name << ": " << md.error().Message();
    EXPECT_TRUE((*md)->IsSigned) << c.name;
    EXPECT_EQ((*md)->SignedBy.has_value(), c.signed_by) << c.name;
    const Body body = ReadBody(**md);
    // Bad or absent signatures do not fail the read: the body arrives whole, changed data
    // included, and the verdict is in SignatureError alone.
    EXPECT_EQ(body.error, "") << c.name;
    EXPECT_EQ(body.data, c.body) << c.name;
    EXPECT_EQ(Message((*md)->SignatureError), c.signature_error) << c.name;
    if (c.signed_by && c.signature_error.empty()) {
      EXPECT_EQ((*md)->SignedByKeyId, key.KeyId);
      EXPECT_NE((*md)->Signature, nullptr) << c.name;
    }
  }
}

// ReadMessage itself turns both messages down, before there is a body. The 16 in the second error
// is the numeric value of SigTypeGenericCert, a type that does not sign data.
TEST(ReadMessageTest, OnePassSignatureRefusals) {
  Ring r;
  const auto& key = *r.primary;
  struct Case {
    Wire message;
    std::string error;
  } cases[] = {
      {Cat({OnePass(key, packet::SigTypeBinary, false), OnePass(key, packet::SigTypeBinary), Literal("x")}),
       "openpgp: unsupported feature: nested signatures"},
      {Cat({OnePass(key, packet::SigTypeGenericCert), Literal("x")}),
       "openpgp: unsupported feature: unsupported signature type: 16"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.message, r.ring).error().Message(), c.error);
  // Called directly, because OnePass sets SHA-256 for each message built here and so none of them
  // could reach this refusal.
  EXPECT_EQ(hashForSignature(hashes::Kind::kNone, packet::SigTypeBinary).error().Message(),
            "openpgp: unsupported feature: hash not available: 0");
}

TEST(ReadMessageTest, Passphrases) {
  Ring r;
  const Wire message = Cat({PassphraseKey(), Encrypted(KeyOf("right"), Literal("secret"))});
  EXPECT_EQ(Read(message, r.ring).error(), errors::ErrKeyIncorrect());

  std::vector<std::string> answers = {"wrong", "right"};
  size_t asked = 0;
  // Hands out the answers in turn, so asked is both the index and the number of calls. A wrong
  // answer must lead to another call and not to a failed read. keys is empty because the message
  // has no packet encrypted to a public key.
  auto prompt = [&](const std::vector<Key>& keys, bool symmetric) -> base::Result<std::optional<base::Bytes>> {
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(symmetric);
    return std::optional<base::Bytes>(base::Bytes(base::AsBytes(answers[asked++])));
  };
  auto md = Read(message, r.ring, prompt);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  EXPECT_EQ(asked, 2u);
  EXPECT_TRUE((*md)->IsEncrypted);
  EXPECT_TRUE((*md)->IsSymmetricallyEncrypted);
  EXPECT_TRUE((*md)->DecryptedWith.empty());
  EXPECT_EQ(ReadBody(**md).data, "secret");

  // An error from the prompt ends the read and reaches the caller as it is, in place of the key
  // error.
  auto refusing = [](const std::vector<Key>&, bool) -> base::Result<std::optional<base::Bytes>> {
    return base::NewError("cancelled");
  };
  EXPECT_EQ(Read(message, r.ring, refusing).error().Message(), "cancelled");

  // A damaged message fails its integrity check at the end of the body.
  asked = 1;
  // Index 1 makes "right" the first answer. Read still succeeds, because the digest lies behind
  // the data and can be compared only after the body is drained.
  auto damaged = Read(Cat({PassphraseKey(), Encrypted(KeyOf("right"), Literal("secret"), true)}), r.ring, prompt);
  ASSERT_TRUE(damaged.ok()) << damaged.error().Message();
  EXPECT_NE(ReadBody(**damaged).error, "");
}

TEST(ReadMessageTest, PublicKeyEncryption) {
  Ring r;
  const Wire session(32, 0x33);
  const Wire message = Cat({RSAEncryptedKey(r.Rsa(), session), Encrypted(session, Literal("for alice"))});
  auto md = Read(message, r.ring);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  EXPECT_TRUE((*md)->IsEncrypted);
  EXPECT_FALSE((*md)->IsSymmetricallyEncrypted);
  EXPECT_EQ((*md)->EncryptedToKeyIds, std::vector<uint64_t>{r.Rsa().KeyId});
  ASSERT_FALSE((*md)->DecryptedWith.empty());
  EXPECT_EQ((*md)->DecryptedWith.PublicKey->KeyId, r.Rsa().KeyId);
  EXPECT_EQ(ReadBody(**md).data, "for alice");

  // A locked key: no prompt, no luck; a prompt that unlocks it opens the message.
  ASSERT_FALSE(r.ring[0]->Subkeys[0].PrivateKey->Encrypt(Text("pw"), nullptr));
  EXPECT_EQ(Read(message, r.ring).error(), errors::ErrKeyIncorrect());
  size_t asked = 0;
  // Unlocks the key through the pointer in Key and returns no passphrase. The reader has to try
  // the keys again after such an answer, or the message would stay closed. Decrypt returns an
  // error value, so false means that it worked.
  auto prompt = [&](const std::vector<Key>& keys, bool symmetric) -> base::Result<std::optional<base::Bytes>> {
    ++asked;
    EXPECT_FALSE(symmetric);
    EXPECT_EQ(keys.size(), 1u);
    for (const Key& k : keys) EXPECT_FALSE(k.PrivateKey->Decrypt(Text("pw")));
    return std::optional<base::Bytes>();
  };
  auto unlocked = Read(message, r.ring, prompt);
  ASSERT_TRUE(unlocked.ok()) << unlocked.error().Message();
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(ReadBody(**unlocked).data, "for alice");
}

// A prompt whose answers never open the message: a wrong passphrase each
// time, or a locked key left locked. The read gives up with the key error.
TEST(ReadMessageTest, PromptsThatNeverSucceedStop) {
  Ring r;
  const Wire session(32, 0x33);
  // The subkey is locked before the messages are built. That works because RSAEncryptedKey needs
  // only its public half.
  ASSERT_FALSE(r.ring[0]->Subkeys[0].PrivateKey->Encrypt(Text("pw"), nullptr));
  struct Case {
    const char* name;
    Wire message;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"wrong passphrase", Cat({PassphraseKey(), Encrypted(KeyOf("right"), Literal("secret"))}), "wrong"},
      {"key left locked", Cat({RSAEncryptedKey(r.Rsa(), session), Encrypted(session, Literal("x"))}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    auto prompt = [&](const std::vector<Key>& keys, bool) -> base::Result<std::optional<base::Bytes>> {
      ++asked;
      // There is work here only in the second case, since a passphrase message brings no keys.
      for (const Key& k : keys) EXPECT_TRUE(k.PrivateKey->Decrypt(Text("not pw")));  // stays locked
      if (!c.answer) return std::optional<base::Bytes>();
      return std::optional<base::Bytes>(base::Bytes(base::AsBytes(*c.answer)));
    };
    EXPECT_EQ(Read(c.message, r.ring, prompt).error(), errors::ErrKeyIncorrect());
    // The count must match exactly: fewer calls would cut a user's tries short, and without the
    // limit these prompts would be asked for ever.
    EXPECT_EQ(asked, kMaxKeyPrompts);
  }
}

TEST(ReadMessageTest, KeyMaterialMustBeFollowedByEncryptedData) {
  Ring r;
  const Wire session(32, 0x33);
  EXPECT_EQ(Read(Cat({RSAEncryptedKey(r.Rsa(), session), Literal("x")}), r.ring).error().Message(),
            "openpgp: invalid data: key material not followed by encrypted message");
  // There is no prompt, so trying to decrypt would end in ErrKeyIncorrect. The other error shows
  // that the packet after the key material is checked first.
  EXPECT_EQ(Read(Cat({PassphraseKey(), Literal("x")}), r.ring).error().Message(),
            "openpgp: invalid data: key material not followed by encrypted message");
  // A session key for a key that is not in the ring adds no key material.
  EntityList empty;
  // The message refused above is now read as a plain one, so IsEncrypted is false although an
  // encrypted session key came first.
  auto md = Read(Cat({RSAEncryptedKey(r.Rsa(), session), Literal("x")}), empty);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  EXPECT_FALSE((*md)->IsEncrypted);
  EXPECT_EQ(ReadBody(**md).data, "x");
}

TEST(ReadMessageTest, SignedInsideEncrypted) {
  Ring r;
  const Wire inner = Cat({OnePass(*r.primary, packet::SigTypeBinary), Literal("both"),
                          DataSig(*r.primary, "both", packet::SigTypeBinary)});
  auto prompt = [](const std::vector<Key>&, bool) -> base::Result<std::optional<base::Bytes>> {
    return std::optional<base::Bytes>(base::Bytes(base::AsBytes(std::string_view("pw"))));
  };
  auto md = Read(Cat({PassphraseKey(), Encrypted(KeyOf("pw"), inner)}), r.ring, prompt);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  EXPECT_TRUE((*md)->IsEncrypted);
  EXPECT_TRUE((*md)->IsSigned);
  const Body body = ReadBody(**md);
  EXPECT_EQ(body.error, "");
  EXPECT_EQ(body.data, "both");
  EXPECT_FALSE((*md)->SignatureError);

  // The last byte of inner now belongs to the signature packet, so the literal data is intact. The
  // failure must still show in both places, the body read and SignatureError.
  auto damaged = Read(Cat({PassphraseKey(), Encrypted(KeyOf("pw"), inner, true)}), r.ring, prompt);
  ASSERT_TRUE(damaged.ok()) << damaged.error().Message();
  EXPECT_NE(ReadBody(**damaged).error, "");
  EXPECT_TRUE((*damaged)->SignatureError);
}

// The wrapper turns a bare LF into CR LF and leaves an existing CR LF alone. A CR right after
// another CR does not open a pair, so in "\r\r\n" the LF still gets a CR of its own. The row
// "a\r", "\nb" shows that a CR at the end of one write is remembered in the next.
TEST(CanonicalTextHashTest, LineEnds) {
  struct Case {
    std::vector<std::string> writes;
    std::string hashed;
  } cases[] = {
      {{"a\nb"}, "a\r\nb"},
      {{"a\r\nb"}, "a\r\nb"},
      {{"\r\r\n"}, "\r\r\r\n"},
      {{"\n\n"}, "\r\n\r\n"},
      {{"a\r", "\nb"}, "a\r\nb"},
      {{"a", "\n", "b\n"}, "a\r\nb\r\n"},
      {{""}, ""},
  };
  for (const Case& c : cases) {
    auto inner = std::shared_ptr<hashes::Hash>(hashes::New(hashes::Kind::kSHA256));
    canonicalTextHash h(inner);
    for (const std::string& w : c.writes) h.Update(base::AsBytes(w));
    EXPECT_EQ(h.Sum(), hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(c.hashed))) << c.hashed;
    EXPECT_EQ(h.Size(), 32u);
    // After Reset the digest must cover the new input alone, with nothing left from the row's
    // writes.
    h.Reset();
    h.Update(base::AsBytes(std::string_view("\n")));
    EXPECT_EQ(h.Sum(), hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(std::string_view("\r\n"))));
  }
}

}  // namespace
}  // namespace openpgp
