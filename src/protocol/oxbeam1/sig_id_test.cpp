#include "protocol/oxbeam1/sig_id.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/nullable.h"
#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {
namespace {

const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kFull = kHash + "0f";

TEST(SigIDFromString, Cases) {
  struct Case {
    std::string text;
    bool suffix;
    std::string want;
    std::string error;
  };
  const Case cases[] = {
      {kFull, true, kFull, ""},
      {kHash, false, kFull, ""},
      {kHash, true, "", "Invalid SigID string length: 64, expected 66 (suffix = true)"},
      {kFull, false, "", "Invalid SigID string length: 66, expected 64 (suffix = false)"},
      {"", true, "", "Invalid SigID string length: 0, expected 66 (suffix = true)"},
      {std::string(66, 'z'), true, std::string(66, 'z'), ""},  // no hex check
  };
  for (const Case& c : cases) {
    auto sig = SigIDFromString(c.text, c.suffix);
    EXPECT_EQ(sig.ok(), c.error.empty()) << c.text;
    EXPECT_EQ(sig.error().Message(), c.error);
    EXPECT_EQ(sig->ToString(true), c.want);
  }
}

TEST(SigID, FromBytes) {
  std::array<uint8_t, 32> hash{};
  hash[0] = 0xab;
  SigID sig = SigIDFromBytes(hash);
  EXPECT_EQ(sig.ToString(true), "ab" + std::string(62, '0') + "0f");
  EXPECT_EQ(*SigIDFromSlice(hash), sig);
  std::array<uint8_t, 31> short_hash{};
  EXPECT_EQ(SigIDFromSlice(short_hash).error().Message(), "invalid byte slice for SigID: len == 31, expected 32");
}

TEST(SigID, TextForms) {
  SigID sig(kFull);
  EXPECT_EQ(sig.ToString(false), kHash);
  EXPECT_EQ(SigID().ToString(true), "");
  EXPECT_EQ(SigID().ToString(false), "");
  EXPECT_EQ(SigID("f").ToString(false), "");
  EXPECT_EQ(sig.ToDisplayString(true), kFull);
  EXPECT_EQ(sig.ToDisplayString(false), "00112233...");
  EXPECT_EQ(SigID("abc").ToDisplayString(false), "abc...");

  base::Bytes bytes = *HexDecode(kHash);
  EXPECT_EQ(sig.ToMediumID(), Base64UrlNoPad(bytes.span()));
  EXPECT_EQ(sig.ToMediumID().size(), 43u);
  EXPECT_EQ(sig.ToShortID(), Base64UrlNoPad(std::span(bytes.data(), 27)));
  EXPECT_EQ(sig.ToShortID().size(), 36u);
  EXPECT_EQ(SigID("nothex").ToMediumID(), "");
  EXPECT_EQ(SigID("0102").ToShortID(), "AQI");
}

TEST(SigID, Match) {
  SigID sig(kFull);
  EXPECT_TRUE(sig.Match("00112233", false));
  EXPECT_TRUE(sig.Match("00112233445566778899AABB", false));
  EXPECT_FALSE(sig.Match(sig.ToShortID().substr(0, 6), false));  // no short-form test
  EXPECT_TRUE(sig.Match(kHash + "0F", true));
  EXPECT_FALSE(sig.Match(kHash, true));
  EXPECT_FALSE(SigID().Match("", false));
}

TEST(SigID, Json) {
  SigID sig(kFull);
  EXPECT_EQ(sig.MarshalJSON(), "\"" + kFull + "\"");
  SigID read;
  EXPECT_FALSE(read.UnmarshalJSON(("\"" + kFull + "\"")));
  EXPECT_EQ(read, sig);
  EXPECT_EQ(read.UnmarshalJSON(("\"" + kHash + "\"")).Message(),
            "Invalid SigID string length: 64, expected 66 (suffix = true)");
  EXPECT_EQ(read, sig);
}

}  // namespace
}  // namespace oxbeam1
