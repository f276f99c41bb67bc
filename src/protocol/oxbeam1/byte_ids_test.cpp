// The identifier types over bytes and the JSON helpers.
#include <gtest/gtest.h>

#include <string>

#include "base/nullable.h"
#include "protocol/oxbeam1/chat_conversation_id.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/hash_meta.h"
#include "protocol/oxbeam1/link_id.h"
#include "protocol/oxbeam1/mask_b64.h"
#include "protocol/oxbeam1/pgp_fingerprint.h"
#include "protocol/oxbeam1/tlf_id.h"

namespace oxbeam1 {
namespace {

// An odd digit count or a character outside hex makes a text invalid for a hash, while an empty
// hash has two causes: the text null, which is accepted, and a failed parse, which is not.
TEST(HashMeta, TextAndJson) {
  auto hash = HashMetaFromString("00ff10");
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(hash->String(), "00ff10");
  EXPECT_EQ(hash->MarshalJSON(), "\"00ff10\"");
  EXPECT_TRUE(HashMetaFromString("null")->bytes().empty());
  EXPECT_FALSE(HashMetaFromString("0g").ok());
  EXPECT_TRUE(HashMetaFromString("0g")->bytes().empty());

  HashMeta read;
  EXPECT_FALSE(read.UnmarshalJSON(("\"00ff10\"")));
  EXPECT_TRUE(read.Eq(*hash));
  // The same object is read into again, so null has to clear the three bytes left by the previous
  // read.
  EXPECT_FALSE(read.UnmarshalJSON(("null")));
  EXPECT_TRUE(read.bytes().empty());
  EXPECT_TRUE(read.UnmarshalJSON(("\"abc\"")));  // odd length
  // Eq needs equal length as well as equal bytes: 01 02 differs from 01 03 in the last byte and
  // from 01 by its size.
  EXPECT_FALSE(HashMeta(base::Bytes{1, 2}).Eq(HashMeta(base::Bytes{1, 3})));
  EXPECT_FALSE(HashMeta(base::Bytes{1, 2}).Eq(HashMeta(base::Bytes{1})));
}

TEST(PGPFingerprint, FromString) {
  struct Case {
    std::string text;
    std::string want;  // 40 hex characters
    bool ok;
  };
  // The value is 20 bytes, or 40 hex characters. The 8 characters 0102abcd give 4 bytes and 16
  // zero bytes follow, which is 32 more characters; 44 characters give 22 bytes, of which the last
  // two are dropped.
  const Case cases[] = {
      {"0102abcd", "0102abcd" + std::string(32, '0'), true},  // zero-padded
      {std::string(40, 'e'), std::string(40, 'e'), true},
      {std::string(40, 'e') + "ffff", std::string(40, 'e'), true},  // cut
      {"", std::string(40, '0'), true},
      {"0g", std::string(40, '0'), false},
      {"abc", std::string(40, '0'), false},
  };
  for (const Case& c : cases) {
    auto fp = PGPFingerprintFromString(c.text);
    EXPECT_EQ(fp.ok(), c.ok) << c.text;
    // The value is read even after a failed parse, so an error must come with the all-zero
    // fingerprint beside it.
    EXPECT_EQ(fp->String(), c.want) << c.text;
  }
  PGPFingerprint read;
  EXPECT_FALSE(read.UnmarshalJSON(("\"0102\"")));
  EXPECT_EQ(read.MarshalJSON(), "\"0102" + std::string(36, '0') + "\"");
}

TEST(MaskB64, Json) {
  MaskB64 mask(base::Bytes{0xff, 0x00, 0x01});
  // Three bytes fill one base64 group and need no padding; the single ff below takes two
  // characters and two padding signs.
  EXPECT_EQ(mask.MarshalJSON(), "\"/wAB\"");
  EXPECT_EQ(MaskB64(base::Bytes{0xff}).MarshalJSON(), "\"/w==\"");
  // Starting from a non-empty value tells an object left alone apart from one that the empty
  // string cleared.
  MaskB64 read(base::Bytes{7});
  EXPECT_FALSE(read.UnmarshalJSON(("\"\"")));  // empty: unchanged
  EXPECT_EQ(read.bytes(), base::Bytes{7});
  EXPECT_FALSE(read.UnmarshalJSON(("\"/wAB\"")));
  EXPECT_EQ(read, mask);
  EXPECT_FALSE(read.UnmarshalJSON(("\"/w==\"")));
  EXPECT_EQ(read.bytes(), base::Bytes{0xff});
  EXPECT_TRUE(read.UnmarshalJSON(("\"/w=\"")));   // bad length
  EXPECT_TRUE(read.UnmarshalJSON(("\"/w=a\"")));  // padding inside
  EXPECT_TRUE(read.UnmarshalJSON(("\"-_AB\"")));  // not the standard alphabet
  // The three failed reads before this leave the ff of the last good read in place.
  EXPECT_EQ(read.bytes(), base::Bytes{0xff});
}

TEST(Unquote, RemovesEveryQuoteAtEitherEnd) {
  EXPECT_EQ(Unquote(("\"\"abc\"\"")), "abc");
  EXPECT_EQ(Unquote(("abc")), "abc");
  // Quotes are stripped from the ends without being paired up, so the one between a and b stays,
  // while a text of three quotes ends up empty.
  EXPECT_EQ(Unquote(("\"a\"b\"")), "a\"b");
  EXPECT_EQ(Unquote(("\"\"\"")), "");
  EXPECT_EQ(Unquote(("")), "");
  EXPECT_EQ(UnquoteBytes(("\"xy\"")).str(), "xy");
}

TEST(JsonQuote, EscapesWhatWouldBreakTheDocument) {
  EXPECT_EQ(JsonQuote("ab"), "\"ab\"");
  EXPECT_EQ(JsonQuote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  // JSON has a short escape for the newline above but none for byte 1, which needs the form with
  // four hex digits.
  EXPECT_EQ(JsonQuote(std::string(1, '\x01')), "\"\\u0001\"");
}

TEST(OtherIds, TextForms) {
  EXPECT_EQ(ChatConversationID(base::Bytes{0xab, 0x01}).String(), "ab01");
  EXPECT_TRUE(LinkID("x").Eq(LinkID("x")));
  EXPECT_FALSE(LinkID("x").Eq(LinkID("X")));
  EXPECT_EQ(TLFID("0aff").ToBytes(), (base::Bytes{0x0a, 0xff}));
  // Building the ID does not check the text; bad hex shows up in ToBytes, as null bytes instead of
  // an error.
  EXPECT_TRUE(TLFID("0afg").ToBytes().is_null());
  EXPECT_EQ(TLFID("0aff").String(), "0aff");
}

}  // namespace
}  // namespace oxbeam1
