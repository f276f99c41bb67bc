#include "protocol/oxbeam1/kid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/nullable.h"
#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {
namespace {

const std::string kKey(64, 'a');
const std::string kValid = "0120" + kKey + "0a";  // 35 bytes

TEST(KIDFromStringChecked, Cases) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {kValid, ""},
      {"", ""},  // the empty KID
      {"0121" + kKey + "0a", ""},  // the key type is not checked
      {"0120" + kKey + "0b", "Bad KID suffix: got 0x0b, wanted 0x0a"},
      {"0220" + kKey + "0b", "Bad KID suffix: got 0x0b, wanted 0x0a"},  // suffix before version
      {"0220" + kKey + "0a", "Bad KID version; got 0x02 but wanted 0x01"},
      {"0120" + kKey, "KID wrong length; wanted 35 but got 34 bytes"},
      {"0a", "KID wrong length; wanted 35 but got 1 bytes"},
  };
  for (const Case& c : cases) {
    auto kid = KIDFromStringChecked(c.text);
    EXPECT_EQ(kid.ok(), c.error.empty()) << c.text;
    if (c.error.empty()) {
      EXPECT_EQ(kid->String(), c.text);
    } else {
      EXPECT_EQ(kid.error().Message(), c.error) << c.text;
      EXPECT_TRUE(kid->IsNil());
    }
  }
  // Not hex, odd length: the decoding error, whatever its text.
  EXPECT_FALSE(KIDFromStringChecked("zz").ok());
  EXPECT_FALSE(KIDFromStringChecked(kValid + "0").ok());
}

TEST(KID, Shape) {
  KID kid(kValid);
  EXPECT_TRUE(kid.Exists());
  EXPECT_TRUE(kid.IsValid());
  EXPECT_FALSE(KID().IsValid());
  EXPECT_EQ(kid.Size(), 70u);
  EXPECT_EQ(KID().Size(), 0u);
  EXPECT_EQ(kid.GetKeyType(), 0x20);
  EXPECT_EQ(KID("01").GetKeyType(), 0);
  EXPECT_EQ(KID("zz").GetKeyType(), 0);
  EXPECT_EQ(kid.ToBytes().size(), 35u);
  EXPECT_TRUE(KID("xyz").ToBytes().is_null());
  EXPECT_EQ(kid.ToBinaryKID().ToKID(), kid);
  EXPECT_EQ(KIDFromSlice(kid.ToBytes().span()), kid);
}

TEST(KID, ShortIDString) {
  KID kid(kValid);
  base::Bytes bytes = kid.ToBytes();
  EXPECT_EQ(kid.ToShortIDString(), Base64UrlNoPad(std::span(bytes.data(), 12)));
  EXPECT_EQ(kid.ToShortIDString().size(), 16u);
  EXPECT_EQ(KID("0102").ToShortIDString(), "AQI");  // shorter IDs: what there is
  EXPECT_EQ(KID("nothex").ToShortIDString(), "");
}

TEST(KID, Match) {
  KID kid(kValid);
  const std::string upper = "0120AAAA";
  struct Case {
    std::string query;
    bool exact;
    bool want;
  };
  const Case cases[] = {
      {kValid, true, true},
      {"0120" + std::string(64, 'A') + "0A", true, true},  // exact ignores case
      {"0120", true, false},
      {"0120", false, true},
      {upper, false, true},  // the query is lower-cased for the text test
      {kid.ToShortIDString().substr(0, 5), false, true},
      {"", false, true},
      {"0121", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kid.Match(c.query, c.exact), c.want) << c.query << " " << c.exact;
  }
  EXPECT_FALSE(KID().Match("", false));
  EXPECT_FALSE(KID().Match("", true));
  // The short form is case-sensitive base64: its test does not lower-case.
  std::string short_form = kid.ToShortIDString().substr(0, 8);
  std::string flipped = short_form;
  for (char& ch : flipped) ch = std::islower(ch) ? std::toupper(ch) : std::tolower(ch);
  ASSERT_EQ(short_form, "ASCqqqqq");
  EXPECT_TRUE(kid.Match(short_form, false));
  EXPECT_FALSE(kid.Match(flipped, false));
}

TEST(KID, SecureEqualAndIsIn) {
  KID a(kValid);
  KID upper("0120" + std::string(64, 'A') + "0A");
  EXPECT_TRUE(a.SecureEqual(upper));  // the same bytes
  EXPECT_FALSE(a.Equal(upper));       // but different text
  EXPECT_FALSE(a.SecureEqual(KID("0120")));
  EXPECT_FALSE(a.SecureEqual(KID("zz")));
  EXPECT_FALSE(KID("zz").SecureEqual(KID("zz")));
  EXPECT_TRUE(a.IsIn({KID("x"), a}));
  EXPECT_FALSE(a.IsIn({upper}));
  EXPECT_FALSE(a.IsIn({}));
}

TEST(KID, Json) {
  KID kid(kValid);
  EXPECT_EQ(kid.MarshalJSON(), "\"" + kValid + "\"");
  KID read;
  EXPECT_FALSE(read.UnmarshalJSON(("\"" + kValid + "\"")));
  EXPECT_EQ(read, kid);
  base::Error err = read.UnmarshalJSON(("\"0220" + kKey + "0a\""));
  EXPECT_EQ(err.Message(), "Bad KID version; got 0x02 but wanted 0x01");
  EXPECT_EQ(read, kid);  // unchanged
  EXPECT_FALSE(read.UnmarshalJSON(("\"\"")));
  EXPECT_TRUE(read.IsNil());
}

TEST(KID, ToJsonw) {
  EXPECT_EQ(KID(kValid).ToJsonw().GetString().value_or(""), kValid);
  EXPECT_TRUE(KID().ToJsonw().IsNil());
  EXPECT_EQ(KID(kValid).ToJsonw().Marshal().value_or(""), "\"" + kValid + "\"");
}

}  // namespace
}  // namespace oxbeam1
