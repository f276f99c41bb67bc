/*
 * Tests of the text helpers, mostly as tables of inputs and wanted results. Addresses are built
 * here rather than quoted: Body makes prefix and filler, WithChecksum appends the checksum, and
 * Encode58 turns the bytes into text, which the parser must then take apart again. Failing cases
 * compare the exact message, so a change of wording in the library shows up here.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "libob/text/base58.h"
#include "libob/text/base64_finder.h"
#include "libob/text/checkers.h"
#include "libob/text/cryptocurrency.h"
#include "libob/text/markup.h"

namespace libob {
namespace {

// Covers leading zero bytes, single digits and the carry into a second byte: "z" is 57, "21" is
// 1*58 + 0 = 58, and "5R" is the first value to need two bytes.
TEST(Base58Test, Decodes) {
  struct Case {
    std::string in;
    base::Bytes want;
  } cases[] = {
      {"", base::Bytes::Empty()},
      {"1", {0x00}},
      {"11", {0x00, 0x00}},
      {"2", {0x01}},
      {"z", {0x39}},
      {"21", {0x3a}},
      {"5R", {0x01, 0x00}},  // 4*58 + 24 = 256
      {"15R", {0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    base::Result<base::Bytes> got = Decode58(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// In "Il" both characters are bad; the scan from the end meets "l" first and reports position 0.
TEST(Base58Test, BadCharacterPositionCountsFromTheEnd) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"0", "Bad character '0' found at pos 0"},
      {"1O2", "Bad character 'O' found at pos 1"},
      {"Il", "Bad character 'l' found at pos 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode58(c.in).error().Message(), c.want) << c.in;
}

// Base-58 of bytes, for building test addresses.
std::string Encode58(const std::vector<uint8_t>& bytes) {
  // Spelled out here, so a wrong entry in the library's own table is not mirrored by the encoder.
  static const char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::vector<uint8_t> num(bytes);
  std::string out;
  size_t zeros = 0;
  while (zeros < num.size() && num[zeros] == 0) ++zeros;
  // Each pass divides the big-endian number by 58 in place, and the remainder is the next digit
  // from the right. For {1, 0} the first pass leaves 4 with remainder 24, "R"; the second leaves 0
  // with remainder 4, "5"; the result is "5R".
  for (size_t start = zeros; start < num.size();) {
    uint32_t rem = 0;
    for (size_t i = start; i < num.size(); ++i) {
      uint32_t cur = rem * 256 + num[i];
      // The remainder is at most 57, so cur is at most 57*256 + 255 = 14847 and the quotient at
      // most 255, which fits the byte.
      num[i] = static_cast<uint8_t>(cur / 58);
      rem = cur % 58;
    }
    out.insert(out.begin(), kAlphabet[rem]);
    while (start < num.size() && num[start] == 0) ++start;
  }
  return std::string(zeros, '1') + out;
}

// Calls SHA256 directly, so the checksum does not depend on the code under test.
std::vector<uint8_t> WithChecksum(std::vector<uint8_t> body) {
  uint8_t once[SHA256_DIGEST_LENGTH], twice[SHA256_DIGEST_LENGTH];
  SHA256(body.data(), body.size(), once);
  SHA256(once, sizeof once, twice);
  body.insert(body.end(), twice, twice + 4);
  return body;
}

// The total includes the 4 checksum bytes still to come: a total of 25 gives 21 bytes here, and
// WithChecksum brings them to 25.
std::vector<uint8_t> Body(std::vector<uint8_t> prefix, size_t total) {
  prefix.resize(total - 4, 0x42);
  return prefix;
}

TEST(CryptocurrencyTest, ParsesAndChecks) {
  std::vector<uint8_t> btc = Body({0x00}, 25);
  auto parsed = CryptocurrencyParseAndCheck(Encode58(WithChecksum(btc)));
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  EXPECT_EQ(parsed->type, CryptocurrencyType::CryptocurrencyTypeBTC);
  // The parsed bytes keep the prefix and lose the checksum, so they equal the body.
  EXPECT_EQ(parsed->bytes, base::Bytes(btc.data(), btc.size()));

  auto zcash = CryptocurrencyParseAndCheck(Encode58(WithChecksum(Body({0x1c, 0xbd}, 26))));
  ASSERT_TRUE(zcash.ok());
  EXPECT_EQ(String(zcash->type), "zcash.t");
  EXPECT_EQ(ToCryptocurrencyFamily(zcash->type), "zcash");
  EXPECT_EQ(ToCryptocurrencyFamily(CryptocurrencyType::CryptocurrencyTypeBTCMultiSig), "bitcoin");
  // 7 is no enumerator, but the enum's fixed int type makes the cast well defined.
  EXPECT_EQ(String(static_cast<CryptocurrencyType>(7)), "");
}

TEST(CryptocurrencyTest, Failures) {
  std::vector<uint8_t> bad_sum = WithChecksum(Body({0x00}, 25));
  // One flipped bit in the checksum leaves prefix and length valid, so only the last check can
  // fail.
  bad_sum.back() ^= 1;
  // Each input gets past the checks before the one it names. The seven-byte address is one short
  // of the minimum, and 400 times "z" decodes to 293 bytes, above the limit of 256.
  struct Case {
    std::string in, want;
  } cases[] = {
      {Encode58(bad_sum), "bad checksum in address"},
      {Encode58(WithChecksum(Body({0x16, 0x9a}, 26))), "wrong address length"},
      {Encode58(WithChecksum(Body({0x07}, 25))), "address type not known"},
      {Encode58({0x00, 1, 2, 3, 4, 5, 6}), "truncated cryptocurrency address"},
      {std::string(400, 'z'), "cryptocurrency address too long"},
      {"0abc", "Bad character '0' found at pos 3"},
  };
  for (const Case& c : cases) {
    auto got = CryptocurrencyParseAndCheck(c.in);
    EXPECT_EQ(got.error().Message(), c.want);
    // A failed result still carries a value beside its error, here the default address.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, CryptocurrencyType::kUnknown);
    EXPECT_TRUE(got->bytes.empty());
  }
}

// The first text joins three lines, despite their blanks, until "==" ends the block, so the fourth
// line stands alone. A line of blanks also separates blocks, and a fourth "=" disqualifies its
// line.
TEST(Base64FinderTest, Blocks) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"intro text\n  aGVs\nbG8g\n\td29y==\nc2Vjb25k\n", {"aGVsbG8gd29y==", "c2Vjb25k"}},
      {"a sentence with aGVsbG8= in it", {}},
      {"aGVs\n   \nbG8=", {"aGVs", "bG8="}},
      {"abc_-+/\n", {"abc_-+/"}},
      {"abc====\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindBase64Blocks(c.text), c.want) << c.text;
  EXPECT_EQ(FindFirstBase64Block("x y\nQUJD\n"), "QUJD");
  EXPECT_EQ(FindFirstBase64Block("no blocks here"), "");
}

TEST(Base64FinderTest, Snippets) {
  // In "====q====" the leading "=" are skipped and "q" keeps three of the four after it.
  EXPECT_EQ(FindBase64Snippets("see: abc== and x-y_z, then ====q===="),
            (std::vector<std::string>{"see", "abc==", "and", "x-y_z", "then", "q==="}));
}

TEST(Base64FinderTest, FindsBlockByItsBytes) {
  const uint8_t abc[] = {'A', 'B', 'C'};
  // "-_8=" holds the values 62, 63 and 60, whose bits give 0xfb 0xff; "+/8=" is the same in the
  // standard alphabet.
  const uint8_t url_bytes[] = {0xfb, 0xff};
  EXPECT_TRUE(FindBase64Block("junk text\nQUJD\n", abc, false));
  EXPECT_FALSE(FindBase64Block("junk text\nQUJE\n", abc, false));
  EXPECT_TRUE(FindBase64Block("-_8=\n", url_bytes, true));
  EXPECT_FALSE(FindBase64Block("-_8=\n", url_bytes, false));
  EXPECT_TRUE(FindBase64Block("+/8=\n", url_bytes, false));
}

TEST(MarkupTest, Frames) {
  EXPECT_EQ(NewMarkup("  hello \n").GetRaw(), "<p>hello</p>");
  EXPECT_EQ(NewMarkup("<ul><li>x</li></ul>").GetRaw(), "<ul><li>x</li></ul>");
  EXPECT_EQ(FmtMarkup("%d proofs for %s", 2, "bob").GetRaw(), "<p>2 proofs for bob</p>");
  Markup m = NewMarkup("first");
  m.Append("<ul></ul>");
  EXPECT_EQ(m.GetRaw(), "<p>first</p><ul></ul>");
}

TEST(CheckersTest, Tests) {
  struct Case {
    const Checker* checker;
    std::string in;
    bool want;
  } cases[] = {
      {&CheckUsername, "a_b", true},
      {&CheckUsername, "ab1", true},
      {&CheckUsername, "ab_", true},
      {&CheckUsername, "Alice", true},
      {&CheckUsername, "a__b", false},
      {&CheckUsername, "_ab", false},
      {&CheckUsername, "a", false},
      {&CheckUsername, "abcdefghijklmnop", true},
      {&CheckUsername, "abcdefghijklmnopq", false},
      {&CheckUsername, "a-b", false},
      {&CheckUsername, "a.b", false},
      {&CheckEmail, "a@b.c", true},
      {&CheckEmail, "a@b@c.d.e", true},
      {&CheckEmail, "a@.c", false},
      {&CheckEmail, "@b.co", false},
      {&CheckEmail, "a@bc.", false},
      {&CheckEmail, "a b@c.d", false},
      {&CheckEmail, "a.b@cd", false},
      {&CheckPassphraseSimple, "", false},
      {&CheckPassphraseSimple, " ", true},
      {&CheckPassphraseNew, "secret", true},
      {&CheckPassphraseNew, "short", false},
      {&CheckPassphraseNew, " secret", false},
      {&CheckPassphraseNew, "\xc2\xa0secret", false},
      {&CheckPassphraseNew, "\xe3\x80\x80secret", false},
      {&CheckPassphraseNew, "sec ret ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.checker->F(c.in), c.want) << c.checker->Hint << ": " << c.in;
}

TEST(CheckersTest, Hints) {
  EXPECT_EQ(CheckUsername.Hint, "between 2 and 16 characters long");
  EXPECT_EQ(CheckEmail.Hint, "must be a valid email address");
  EXPECT_EQ(CheckPassphraseSimple.Hint, "passphrase cannot be empty");
  // The 6 comes from kMinPassphraseLength; changing that constant means changing this text.
  EXPECT_EQ(CheckPassphraseNew.Hint, "passphrase must be 6 or more characters");
  EXPECT_TRUE(CheckPassphraseNew.PreserveSpace);
  EXPECT_FALSE(CheckUsername.PreserveSpace);
}

}  // namespace
}  // namespace libob
