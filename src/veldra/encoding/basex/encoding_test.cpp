/*
 * Tests the base-58 and base-62 encodings against fixed vectors, length arithmetic, random round
 * trips and refused input. Range supplies input with a known leading zero, and the round trips
 * cover every length from 0 to 100. The strict and lenient forms are compared on the same spaced
 * text, so that skipping is the sole difference between them.
 */
#include "veldra/encoding/basex/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace basex {
namespace {

// Gives the bytes 0 to n - 1. The first is zero, so a vector made from it also shows that a
// leading zero survives.
base::Bytes Range(int n) {
  base::Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

TEST(BasexTest, KnownVectors) {
  struct Case {
    const Encoding* encoding;
    base::Bytes input;
    std::string text;
  };
  // Covers all-zero and all-0xff blocks, short blocks and no input. 38 bytes make two full base-58
  // blocks, and 40 make one base-62 block with 8 bytes left over.
  const Case cases[] = {
      {&Base58StdEncoding(), base::Bytes::FromString("Hello World!"), "2NEpo7TZRRrLZSi2U"},
      {&Base58StdEncoding(), base::Bytes(19, 0), std::string(26, '1')},
      {&Base58StdEncoding(), base::Bytes{0, 0, 1}, "11112"},
      {&Base58StdEncoding(), Range(38), "113RdG935ESipHd59rhqPQcf5j4VaUfrQCaE2jsnqy1rmmA4AmpQ"},
      {&Base58StdEncoding(), base::Bytes::Empty(), ""},
      {&Base62StdEncoding(), base::Bytes(32, 0xff), "yhjskwdA6OZ1AL1YmHWZWm8LLG7HjnuCA2j5rOw8Xp1"},
      {&Base62StdEncoding(), Range(40), "003aUlTJC7tjlCTQj2uNU3MFagCXG9LRKRcwGkBIDlf2l1UyNnS4W7"},
      {&Base62StdEncoding(), base::Bytes::FromString("veldra"), "0axr5vHUn"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.encoding->EncodeToString(c.input), c.text);
    base::Result<base::Bytes> back = c.encoding->DecodeString(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().Message();
    EXPECT_EQ(std::vector<uint8_t>(*back), std::vector<uint8_t>(c.input)) << c.text;
  }
}

TEST(BasexTest, Lengths) {
  const Encoding& b58 = Base58StdEncoding();
  const Encoding& b62 = Base62StdEncoding();
  EXPECT_EQ(b58.base_x_block_len(), 26);
  EXPECT_EQ(b62.base_x_block_len(), 43);
  EXPECT_EQ(b58.EncodedLen(19), 26);
  EXPECT_EQ(b58.EncodedLen(38), 52);
  // One byte is 8 bits, and 8 / 5.86 is 1.37, rounded up to 2 characters.
  EXPECT_EQ(b58.EncodedLen(1), 2);
  EXPECT_EQ(b62.EncodedLen(32), 43);
  EXPECT_EQ(b58.DecodedLen(26), 19);
  EXPECT_EQ(b58.DecodedLen(27), 19);
  EXPECT_FALSE(b58.IsValidEncodingLength(1));

  std::vector<int> valid;
  for (int n = 0; n <= 26; ++n) {
    if (b58.IsValidEncodingLength(n)) valid.push_back(n);
  }
  // The missing lengths add no whole byte: 3 characters hold 17.6 bits and 4 hold 23.4, both 2
  // bytes, so 4 is absent.
  EXPECT_EQ(valid, (std::vector<int>{0, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26}));
}

TEST(BasexTest, RoundTripsEveryLength) {
  // The fixed seed makes each run test the same inputs, so a failure can be repeated.
  std::mt19937 rng(7);
  const Encoding* encodings[] = {&Base58StdEncoding(), &Base58StdEncodingStrict(), &Base62StdEncoding(),
                                 &Base62StdEncodingStrict()};
  for (const Encoding* e : encodings) {
    // Reaches past five base-58 blocks (95 bytes) and three base-62 blocks (96), and meets every
    // possible size of last block.
    for (int n = 0; n <= 100; ++n) {
      base::Bytes input;
      for (int i = 0; i < n; ++i) input.push_back(static_cast<uint8_t>(rng()));
      if (n > 2) input[0] = 0;  // leading zeros survive too
      const std::string text = e->EncodeToString(input);
      ASSERT_EQ(static_cast<int64_t>(text.size()), e->EncodedLen(n));
      base::Result<base::Bytes> back = e->DecodeString(text);
      ASSERT_TRUE(back.ok()) << n << ": " << back.error().Message();
      EXPECT_EQ(std::vector<uint8_t>(*back), std::vector<uint8_t>(input)) << n;
    }
  }
}

TEST(BasexTest, SkippedBytes) {
  const std::string text = Base58StdEncoding().EncodeToString(Range(38));
  std::string spaced;
  for (size_t i = 0; i < text.size(); ++i) {
    spaced += text[i];
    // Breaks follow indices 3, 10, 17 and so on, a space after odd ones and a line break after
    // even ones. The first space therefore lands at offset 4, which the strict check below
    // expects.
    if (i % 7 == 3) spaced += (i % 2 ? " " : "\r\n");
  }
  // The 52 digits fill two blocks exactly, so this newline forms a third block without digits,
  // which must add no bytes.
  spaced += "\n";
  base::Result<base::Bytes> back = Base58StdEncoding().DecodeString(spaced);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(std::vector<uint8_t>(*back), std::vector<uint8_t>(Range(38)));

  // The strict form refuses the first skipped byte, at its offset.
  base::Result<base::Bytes> strict = Base58StdEncodingStrict().DecodeString(spaced);
  ASSERT_FALSE(strict.ok());
  const auto* corrupt = base::errorAs<CorruptInputError>(strict.error());
  ASSERT_NE(corrupt, nullptr);
  EXPECT_EQ(corrupt->offset(), 4);
  EXPECT_EQ(strict.error().Message(), "illegal data at input byte 4");

  // Input made only of skipped bytes decodes to nothing and is no error.
  EXPECT_TRUE(Base62StdEncoding().DecodeString(">>").ok());
  EXPECT_TRUE(Base58StdEncoding().IsValidByte('0'));
  EXPECT_FALSE(Base58StdEncodingStrict().IsValidByte('0'));
}

TEST(BasexTest, DecodeErrors) {
  // One full block and one more character.
  base::Result<base::Bytes> r = Base58StdEncoding().DecodeString(std::string(27, '2'));
  // The 27th character starts a block of one digit, whose 5.86 bits complete no byte.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrInvalidEncodingLength());
  EXPECT_EQ(r.error().Message(), "invalid encoding length; either truncated or has trailing garbage");

  r = Base62StdEncoding().DecodeString("ab$c");
  ASSERT_FALSE(r.ok());
  // "$" is in neither the base-62 alphabet nor its skip set, and the offset counts from 0.
  EXPECT_EQ(r.error().Message(), "illegal data at input byte 2");

  base::Bytes dst(10, 0);
  // Ten bytes are ample here, so it is the length of the input that fails, not the room in dst.
  base::Result<size_t> n = Base58StdEncoding().Decode(dst, "2");
  EXPECT_FALSE(n.ok());
  EXPECT_EQ(*n, 0u);
}

TEST(BasexTest, OversizedBlockKeepsItsFirstBytes) {
  // 26 "z" characters are 58^26 - 1, more than 19 bytes hold; the first 19
  // bytes of its big-endian form are written.
  base::Result<base::Bytes> r = Base58StdEncoding().DecodeString(std::string(26, 'z'));
  // A length of 26 is valid, so this succeeds although 58^26 - 1 needs 153 bits, or 20 bytes; the
  // twentieth is dropped.
  ASSERT_TRUE(r.ok());
  const base::Bytes want{0x01, 0x3c, 0xd1, 0x25, 0xf2, 0x16, 0x5f, 0x85, 0x10, 0xdb,
                         0xa4, 0x60, 0x08, 0x01, 0x4a, 0x08, 0xa3, 0xff, 0xff};
  EXPECT_EQ(std::vector<uint8_t>(*r), std::vector<uint8_t>(want));
}

}  // namespace
}  // namespace basex
