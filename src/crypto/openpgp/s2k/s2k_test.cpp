/*
 * Checks the derivations against digests computed by hand, the count coding at its limits, and the
 * parser on good, cut-off and unsupported specifiers. Expected keys are built with hashes::Digest
 * over the joined input, so they do not depend on the round logic under test. The last test writes
 * a specifier and parses it back to the same key.
 */
#include "crypto/openpgp/s2k/s2k.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/entropy/testing/fixed_source.h"

namespace s2k {
namespace {

// Four bytes long, which with an 8-byte salt gives the 12-byte unit that the iterated cases count
// on.
const std::vector<uint8_t>& Pass() {
  static const std::vector<uint8_t> pass = {'p', 'a', 's', 's'};
  return pass;
}

TEST(S2KCountTest, Coding) {
  EXPECT_EQ(DecodeCount(0), 1024);
  EXPECT_EQ(DecodeCount(96), 65536);
  EXPECT_EQ(DecodeCount(255), 65011712);
  EXPECT_EQ(EncodedCount(nullptr), 96);
  Config config;
  EXPECT_EQ(EncodedCount(&config), 96);
  config.S2KCount = 1;
  EXPECT_EQ(EncodedCount(&config), 0);
  config.S2KCount = 100000000;
  EXPECT_EQ(EncodedCount(&config), 255);
  // One above 65536 moves to the next code, 97, which is 17 << 12 = 69632.
  config.S2KCount = 65537;
  EXPECT_EQ(DecodeCount(EncodedCount(&config)), 69632);
}

TEST(S2KDeriveTest, RoundsArePreloadedWithZeros) {
  // 50 bytes of SHA-1 output take three rounds: 20, 20 and 10 bytes.
  std::vector<uint8_t> out(50);
  std::unique_ptr<hashes::Hash> h = hashes::New(hashes::Kind::kSHA1);
  Simple(out, *h, Pass());
  std::vector<uint8_t> expected;
  for (int zeros = 0; zeros < 3; ++zeros) {
    std::vector<uint8_t> input(static_cast<size_t>(zeros), 0);
    input.insert(input.end(), Pass().begin(), Pass().end());
    const base::Bytes d = hashes::Digest(hashes::Kind::kSHA1, input);
    expected.insert(expected.end(), d.begin(), d.end());
  }
  // Three digests make 60 bytes, and the last ten are dropped, as they are in the derivation.
  expected.resize(50);
  EXPECT_EQ(out, expected);
}

TEST(S2KDeriveTest, SaltedAndIterated) {
  const std::vector<uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8};
  std::unique_ptr<hashes::Hash> h = hashes::New(hashes::Kind::kSHA256);
  std::vector<uint8_t> salted(32), iterated(32), small(32);
  Salted(salted, *h, Pass(), salt);
  std::vector<uint8_t> joined = salt;
  joined.insert(joined.end(), Pass().begin(), Pass().end());
  EXPECT_EQ(base::Bytes(salted), hashes::Digest(hashes::Kind::kSHA256, joined));

  // Thirty bytes are two whole units of 12 and the first 6 bytes of a third, so this also covers a
  // cut in the middle of a unit.
  Iterated(iterated, *h, Pass(), salt, 30);
  std::vector<uint8_t> fed;
  while (fed.size() < 30) fed.insert(fed.end(), joined.begin(), joined.end());
  fed.resize(30);
  EXPECT_EQ(base::Bytes(iterated), hashes::Digest(hashes::Kind::kSHA256, fed));

  // A count below the length of salt || passphrase feeds it once.
  Iterated(small, *h, Pass(), salt, 3);
  EXPECT_EQ(small, salted);
}

TEST(S2KParseTest, Types) {
  const std::vector<uint8_t> simple = {0, 2};
  streams::BytesReader r0(simple);
  base::Result<KeyFunction> f0 = Parse(r0);
  ASSERT_TRUE(f0.ok());
  // Twenty bytes are a whole SHA-1 digest, while the SHA-256 case below fills them with a
  // shortened one.
  std::vector<uint8_t> a(20), b(20);
  (*f0)(a, Pass());
  Simple(b, *hashes::New(hashes::Kind::kSHA1), Pass());
  EXPECT_EQ(a, b);

  std::vector<uint8_t> iterated = {3, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  streams::BytesReader r3(iterated);
  base::Result<KeyFunction> f3 = Parse(r3);
  ASSERT_TRUE(f3.ok());
  (*f3)(a, Pass());
  // Bytes 2 to 9 of the specifier are the salt, and its last byte, 0, codes the count 1024.
  Iterated(b, *hashes::New(hashes::Kind::kSHA256), Pass(), std::vector<uint8_t>(iterated.begin() + 2, iterated.begin() + 10), 1024);
  EXPECT_EQ(a, b);
}

TEST(S2KParseTest, GNUExtensions) {
  const std::vector<uint8_t> dummy = {101, 0, 'G', 'N', 'U', 1};
  streams::BytesReader r1(dummy);
  base::Result<KeyFunction> f1 = Parse(r1);
  ASSERT_TRUE(f1.ok());
  EXPECT_FALSE(*f1);

  // The card claims a 20-byte serial number, but no more than 16 bytes of it are read, which
  // leaves the four checked below.
  std::vector<uint8_t> card = {101, 2, 'G', 'N', 'U', 2, 20};
  for (int i = 0; i < 20; ++i) card.push_back(static_cast<uint8_t>(i));
  streams::BytesReader r2(card);
  base::Result<KeyFunction> f2 = Parse(r2);
  ASSERT_TRUE(f2.ok());
  EXPECT_FALSE(*f2);
  EXPECT_EQ(r2.remaining(), 4u);
}

TEST(S2KParseTest, Errors) {
  struct Case {
    std::vector<uint8_t> input;
    std::string error;
  };
  // Hash 5 is reported before type 2, so reaching the error for the type takes a known hash. The
  // cut-off iterated specifier has 2 of the 9 bytes that follow its head. Empty input counts as
  // cut off too, not as a normal end of the stream.
  const Case cases[] = {
      {{101, 0, 'G', 'N', 'X', 1}, "openpgp: unsupported feature: Malformed GNU extension: GNX"},
      {{101, 0, 'G', 'N', 'U', 3}, "openpgp: unsupported feature: unknown S2K GNU protection mode: 3"},
      {{2, 5}, "openpgp: unsupported feature: hash for S2K function: 5"},
      {{2, 2}, "openpgp: unsupported feature: S2K function"},
      {{3, 2, 1, 2}, "unexpected EOF"},
      {{}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    streams::BytesReader r(c.input);
    EXPECT_EQ(Parse(r).error().Message(), c.error);
  }
}

TEST(S2KHashIdTest, Table) {
  EXPECT_EQ(HashToHashId(hashes::Kind::kSHA224), 11);
  // The ids have a gap from 4 to 7, and a kind without an id, such as kMD5SHA1, gives nothing the
  // other way.
  EXPECT_EQ(HashIdToHash(4), std::nullopt);
  EXPECT_EQ(HashIdToHash(8), hashes::Kind::kSHA256);
  EXPECT_EQ(HashToHashId(hashes::Kind::kMD5SHA1), std::nullopt);
}

TEST(S2KSerializeTest, WritesIteratedAndParsesBack) {
  std::vector<uint8_t> salt(8, 0x42);
  entropy::testing::FixedSource rand(salt);
  streams::BufferWriter out;
  std::vector<uint8_t> key(16);
  // A count of 0 selects the default, hence the 96 in the last byte.
  Config config{hashes::Kind::kSHA256, 0};
  ASSERT_FALSE(Serialize(out, key, rand, Pass(), &config));
  ASSERT_EQ(out.bytes().size(), 11u);
  EXPECT_EQ(out.bytes()[0], 3);
  EXPECT_EQ(out.bytes()[1], 8);
  EXPECT_EQ(out.bytes()[10], 96);
  // Only the written bytes and the passphrase go in, so equal keys show that salt, hash and count
  // all came through.
  streams::BytesReader in(out.bytes());
  std::vector<uint8_t> again(16);
  (*Parse(in))(again, Pass());
  EXPECT_EQ(key, again);

  // Without randomness there must be no partial specifier, so the writer has to stay empty.
  entropy::testing::FailingSource failing(base::NewError("no randomness"));
  streams::BufferWriter nothing;
  EXPECT_EQ(Serialize(nothing, key, failing, Pass(), nullptr).Message(), "no randomness");
  EXPECT_TRUE(nothing.bytes().empty());
}

}  // namespace
}  // namespace s2k
