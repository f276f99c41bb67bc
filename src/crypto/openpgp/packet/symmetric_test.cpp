/*
 * Builds encrypted packets from fixed keys and prefixes, then checks that parsing and decryption
 * recover the data or fail with the exact expected message. The builders use the ordinary CFB
 * encrypter and raw block calls instead of the decrypter under test, so a mistake there is not
 * mirrored in the input. The data-packet tests cover reading, damage, key retries and the
 * unprotected form; the session-key tests cover parse limits and passphrase derivation.
 */
#include "crypto/openpgp/packet/symmetric.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/errors/errors.h"
#include "crypto/openpgp/packet/testing/wire.h"

namespace packet {
namespace {

using testing::Cat;
using testing::Hex;
using testing::Packet;
using testing::Wire;

const Wire& Key128() {
  static const Wire key(16, 0x11);
  return key;
}
const Wire& Key256() {
  static const Wire key(32, 0x22);
  return key;
}

// Fixed bytes stand in for random ones to keep the packets repeatable. For an 8-byte block the
// result is 90 to 97 followed by 96 97, the repeated pair that the quick check looks for.
Wire RandomPrefix(size_t bs) {
  Wire prefix(bs);
  for (size_t i = 0; i < bs; ++i) prefix[i] = static_cast<uint8_t>(0x90 + i);
  prefix.push_back(prefix[bs - 2]);
  prefix.push_back(prefix[bs - 1]);
  return prefix;
}

// The output is as long as the input, with no padding, so data of any length can be passed.
Wire CFB(CipherFunction c, const Wire& key, const Wire& iv, const Wire& plain) {
  auto block = NewCipher(c, key);
  EXPECT_TRUE(block.ok());
  Wire out(plain.size());
  cipher::NewCFBEncrypter(*block, iv)->XORKeyStream(out, plain);
  return out;
}

// Selects which part of the plaintext Tag18 alters, to reach one particular error in Close.
enum class Damage { kNone, kFlipData, kMDCTag };

// A tag-18 packet: plain CFB over prefix, data and the MDC packet.
Wire Tag18(CipherFunction c, const Wire& key, const Wire& data, Damage damage = Damage::kNone) {
  const size_t bs = BlockSize(c);
  const Wire prefix = RandomPrefix(bs);
  Wire plain = Cat({prefix, data, Hex("d314")});
  // The digest is taken over prefix, data and d3 14, the same bytes in the same order as the
  // reader hashes them.
  const base::Bytes mdc = hashes::Digest(hashes::Kind::kSHA1, plain);
  plain.insert(plain.end(), mdc.begin(), mdc.end());
  // Damage is done after hashing and before encryption, so the packet decrypts normally but no
  // longer matches its digest. Flipping needs non-empty data, since with none this index would hit
  // the MDC header.
  if (damage == Damage::kFlipData) plain[prefix.size()] ^= 0x01;
  if (damage == Damage::kMDCTag) plain[prefix.size() + data.size()] = 0xd2;
  // Without resynchronisation, OpenPGP's variant equals ordinary CFB with a zero IV run straight
  // over prefix and content, so one call encrypts everything. The leading 1 is the version byte.
  return Packet(18, Cat({{1}, CFB(c, key, Wire(bs, 0), plain)}));
}

// A tag-9 packet: OpenPGP CFB with the resynchronisation after the prefix.
Wire Tag9(CipherFunction c, const Wire& key, const Wire& data) {
  const size_t bs = BlockSize(c);
  const Wire prefix = RandomPrefix(bs);
  // The first block is encrypted on its own, because the two repeated bytes and the data each need
  // a keystream worked out separately.
  Wire head = CFB(c, key, Wire(bs, 0), Wire(prefix.begin(), prefix.begin() + static_cast<ptrdiff_t>(bs)));
  auto block = NewCipher(c, key);
  Wire mask(bs);
  (*block)->Encrypt(mask.data(), head.data());
  // The repeated pair is masked with the first two bytes of the encrypted first ciphertext block;
  // the rest of that keystream block is dropped by the resynchronisation.
  head.push_back(prefix[bs] ^ mask[0]);
  head.push_back(prefix[bs + 1] ^ mask[1]);
  // The data restarts with the last full block of ciphertext as IV. With 16-byte blocks, head has
  // 18 bytes and bytes 2 to 17 are taken.
  const Wire iv(head.begin() + 2, head.end());
  return Packet(9, Cat({head, CFB(c, key, iv, data)}));
}

std::shared_ptr<SymmetricallyEncrypted> ReadSE(const Wire& packet) {
  return testing::ReadAs<SymmetricallyEncrypted>(packet);
}

TEST(SymmetricallyEncryptedTest, IntegrityProtectedRoundTrip) {
  const Wire data = testing::Text("the plaintext packets, a few dozen bytes of them at least");
  // Sizes 1 and 7 are below the 22-byte trailer and take the path through the scratch buffer; 4096
  // takes the path that reads straight into the caller's buffer.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    auto se = ReadSE(Tag18(CipherAES128, Key128(), data));
    ASSERT_NE(se, nullptr);
    EXPECT_TRUE(se->MDC);
    base::Result<std::shared_ptr<streams::ReadCloser>> r = se->Decrypt(CipherAES128, Key128());
    ASSERT_TRUE(r.ok()) << r.error().Message();
    Wire got;
    Wire buf(chunk);
    while (true) {
      base::Result<size_t> n = (*r)->Read(buf);
      // Bytes are collected before the error is looked at, because the last of them can arrive
      // together with the end of the stream.
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(streams::Count(n)));
      if (!n.ok()) {
        ASSERT_EQ(n.error(), base::EndOfStream());
        break;
      }
    }
    EXPECT_EQ(got, data);
    // A returned error converts to true, so this expects Close to accept the digest.
    EXPECT_FALSE((*r)->Close());
  }
}

TEST(SymmetricallyEncryptedTest, IntegrityFailures) {
  const Wire data = testing::Text("some data to flip");
  struct Case {
    Wire packet;
    const char* error;
  } cases[] = {
      {Tag18(CipherAES128, Key128(), data, Damage::kFlipData), "openpgp: invalid signature: hash mismatch"},
      {Tag18(CipherAES128, Key128(), data, Damage::kMDCTag), "openpgp: invalid signature: MDC packet not found"},
  };
  for (const Case& c : cases) {
    auto se = ReadSE(c.packet);
    auto r = se->Decrypt(CipherAES128, Key128());
    // Both damaged packets keep a valid prefix, so the key is accepted and the fault shows up
    // later.
    ASSERT_TRUE(r.ok());
    // Nothing has been read at this point, so Close has to drain the stream itself. The header is
    // checked before the digest, which is why the altered tag gives its own message.
    EXPECT_EQ((*r)->Close().Message(), c.error);
  }

  // 21 bytes after the prefix cannot hold an MDC packet.
  const Wire plain = Cat({RandomPrefix(16), Wire(21, 5)});
  auto se = ReadSE(Packet(18, Cat({{1}, CFB(CipherAES128, Key128(), Wire(16, 0), plain)})));
  auto r = se->Decrypt(CipherAES128, Key128());
  ASSERT_TRUE(r.ok());
  Wire buf(64);
  // The trailer needs 22 bytes and the source ends at 21, so the first read fails. The failure is
  // remembered, and Close reports it instead of checking a digest.
  EXPECT_TRUE(streams::IsUnexpectedEnd((*r)->Read(buf).error()));
  EXPECT_EQ((*r)->Close().Message(), "openpgp: invalid signature: error during reading");
}

// After the prefix come exactly the 22 trailer bytes, so the reader has to give an end without
// content and still verify the digest over prefix and header.
TEST(SymmetricallyEncryptedTest, EmptyMessage) {
  auto se = ReadSE(Tag18(CipherAES256, Key256(), {}));
  auto r = se->Decrypt(CipherAES256, Key256());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(testing::All(**r).empty());
  EXPECT_FALSE((*r)->Close());
}

// All attempts share one packet object. The failed ones must leave the stored prefix as it was, or
// the correct key at the end would not decrypt.
TEST(SymmetricallyEncryptedTest, KeysAreTriedInTurn) {
  auto se = ReadSE(Tag18(CipherAES256, Key256(), testing::Text("hello")));
  base::Result<std::shared_ptr<streams::ReadCloser>> wrong = se->Decrypt(CipherAES128, Key128());
  EXPECT_EQ(wrong.error(), openpgp::errors::ErrKeyIncorrect());
  EXPECT_EQ(se->Decrypt(CipherAES128, Wire(15, 1)).error().Message(),
            "openpgp: invalid argument: SymmetricallyEncrypted: incorrect key length");
  // The key length suits this cipher, so the refusal comes from the prefix: the first attempt
  // stored 18 bytes and an 8-byte block calls for 10.
  EXPECT_EQ(se->Decrypt(CipherCAST5, Key128()).error().Message(),
            "openpgp: invalid argument: can't try ciphers with different block lengths");
  EXPECT_EQ(se->Decrypt(static_cast<CipherFunction>(1), Key128()).error().Message(),
            "openpgp: unsupported feature: unknown cipher: 1");
  auto right = se->Decrypt(CipherAES256, Key256());
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(testing::All(**right), testing::Text("hello"));
  EXPECT_FALSE((*right)->Close());
}

TEST(SymmetricallyEncryptedTest, UnprotectedWithResync) {
  // The two ciphers have 16-byte and 8-byte blocks, so the resynchronisation offset is tried with
  // both prefix lengths, 18 and 10.
  for (CipherFunction c : {CipherAES128, CipherCAST5}) {
    const Wire data = testing::Text("old-style encrypted data, long enough for several blocks");
    auto se = ReadSE(Tag9(c, Key128(), data));
    ASSERT_NE(se, nullptr);
    EXPECT_FALSE(se->MDC);
    auto r = se->Decrypt(c, Key128());
    ASSERT_TRUE(r.ok()) << int{c};
    EXPECT_EQ(testing::All(**r), data);
    // Unprotected data has no digest, so this expects success without any integrity check behind
    // it.
    EXPECT_FALSE((*r)->Close());
  }
  EXPECT_EQ(testing::ParseError(Packet(18, Hex("02"))),
            "openpgp: unsupported feature: unknown SymmetricallyEncrypted version");
}

Wire SKESK(uint8_t version, uint8_t cipher, const Wire& encrypted_key) {
  return Packet(3, Cat({{version, cipher}, Hex("0008"), encrypted_key}));  // simple S2K, SHA-256
}

TEST(SymmetricKeyEncryptedTest, ParseRules) {
  struct Case {
    Wire packet;
    const char* error;
  } cases[] = {
      {SKESK(5, CipherAES256, {}), "openpgp: unsupported feature: SymmetricKeyEncrypted version"},
      {SKESK(4, 1, {}), "openpgp: unsupported feature: unknown cipher: 1"},
      {SKESK(4, CipherAES256, Wire(64, 1)), "openpgp: unsupported feature: oversized encrypted session key"},
      {Packet(3, Hex("0409650247")), "unexpected EOF"},
      {Packet(3, Hex("040965024e4f50")), "openpgp: unsupported feature: Malformed GNU extension: NOP"},
      {Packet(3, Hex("04096502474e5501")),
       "openpgp: unsupported feature: can't use dummy S2K for symmetric key encryption"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::ParseError(c.packet), c.error);
  // One byte below the refused case of 64, this is the longest encrypted key that parse accepts.
  auto most = testing::ReadAs<SymmetricKeyEncrypted>(SKESK(4, CipherAES256, Wire(63, 1)));
  ASSERT_NE(most, nullptr);
  EXPECT_EQ(most->encryptedKey.size(), 63u);
}

TEST(SymmetricKeyEncryptedTest, PassphraseGivesTheSessionKey) {
  const Wire pass = testing::Text("passphrase");
  // Simple S2K hashes the passphrase once without salt. SHA-256 gives 32 bytes, exactly an AES-256
  // key, so the plain digest is the expected key.
  const base::Bytes derived = hashes::Digest(hashes::Kind::kSHA256, pass);
  const Wire derived_key(derived.begin(), derived.end());

  // With no encrypted key in the packet, the derived key must come back directly, paired with the
  // packet's own cipher.
  auto direct = testing::ReadAs<SymmetricKeyEncrypted>(SKESK(4, CipherAES256, {}));
  ASSERT_NE(direct, nullptr);
  auto key = direct->Decrypt(pass);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->cipher, CipherAES256);
  EXPECT_EQ(Wire(key->key.begin(), key->key.end()), derived_key);

  struct Case {
    Wire session;
    const char* error;  // null for success
  } cases[] = {
      {Cat({{CipherAES128}, Wire(16, 3)}), nullptr},
      {Cat({{CipherCAST5}, Wire(16, 3)}), nullptr},
      {Cat({{CipherAES192}, Wire(24, 3)}),
       "openpgp: invalid data: length of decrypted key not a multiple of block size"},
      {Cat({{42}, Wire(16, 3)}), "openpgp: unsupported feature: unknown cipher: 42"},
  };
  for (const Case& c : cases) {
    // Encrypts the cipher byte and key as Decrypt expects them: under the derived key, with a zero
    // IV of one AES block.
    const Wire encrypted = CFB(CipherAES256, derived_key, Wire(16, 0), c.session);
    auto skesk = testing::ReadAs<SymmetricKeyEncrypted>(SKESK(4, CipherAES256, encrypted));
    ASSERT_NE(skesk, nullptr);
    auto got = skesk->Decrypt(pass);
    if (c.error != nullptr) {
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->cipher, c.session[0]);
    // The leading cipher byte is split off, so 17 decrypted bytes give a 16-byte key.
    EXPECT_EQ(Wire(got->key.begin(), got->key.end()), Wire(c.session.begin() + 1, c.session.end()));
  }
}

}  // namespace
}  // namespace packet
