#include "libob/pgp/fingerprint/fingerprint.h"

#include <gtest/gtest.h>

#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

PGPFingerprint Counting() {
  std::array<uint8_t, 20> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  return PGPFingerprint(bytes);
}

TEST(PGPFingerprintTest, TextForms) {
  const PGPFingerprint fp = Counting();
  EXPECT_EQ(fp.String(), "000102030405060708090a0b0c0d0e0f10111213");
  EXPECT_EQ(ToIDString(fp), fp.String());
  EXPECT_EQ(ToKeyID(fp), "0C0D0E0F10111213");
  EXPECT_EQ(ToQuads(fp), "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213");
  EXPECT_EQ(ToQuads(fp).size(), 49u);
  EXPECT_EQ(ToDisplayString(fp, true), fp.String());
  EXPECT_EQ(ToDisplayString(fp, false), "0C0D0E0F10111213");
  EXPECT_EQ(fp.MarshalJSON(), "\"000102030405060708090a0b0c0d0e0f10111213\"");
  EXPECT_EQ(ToKeyValuePair(fp), (std::pair<std::string, std::string>{"pgp", fp.String()}));
}

TEST(PGPFingerprintTest, FromHex) {
  const std::string hex = Counting().String();
  base::Result<PGPFingerprint> upper = PGPFingerprintFromHex("000102030405060708090A0B0C0D0E0F10111213");
  ASSERT_TRUE(upper.ok()) << upper.error().Message();
  EXPECT_EQ(*upper, Counting());

  base::Result<PGPFingerprint> short_fp = PGPFingerprintFromHex(hex.substr(0, 38));
  ASSERT_FALSE(short_fp.ok());
  EXPECT_EQ(short_fp.error().Message(), "Bad fingerprint; wrong length: 19");
  base::Result<PGPFingerprint> long_fp = PGPFingerprintFromHex(hex + "ab");
  ASSERT_FALSE(long_fp.ok());
  EXPECT_EQ(long_fp.error().Message(), "Bad fingerprint; wrong length: 21");

  EXPECT_EQ(PGPFingerprintFromHex(hex.substr(0, 39)).error().Message(), "odd length hex string");
  // Odd length and bad digits are the hex decoder's own errors.
  for (const std::string& bad : {hex.substr(0, 39), hex.substr(0, 39) + "x"}) {
    base::Result<PGPFingerprint> r = PGPFingerprintFromHex(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), oxbeam1::HexDecode(bad).error().Message());
  }
}

TEST(PGPFingerprintTest, UnmarshalJSONStripsQuotesAndKeepsOldValueOnError) {
  const std::string hex = Counting().String();
  for (const std::string& json : {hex, "\"" + hex + "\"", "\"\"\"" + hex + "\"\""}) {
    PGPFingerprint fp;
    ASSERT_FALSE(UnmarshalPGPFingerprintJSON(fp, json)) << json;
    EXPECT_EQ(fp, Counting()) << json;
  }
  PGPFingerprint kept = Counting();
  EXPECT_TRUE(UnmarshalPGPFingerprintJSON(kept, "\"abcd\""));
  EXPECT_EQ(kept, Counting());
}

TEST(PGPFingerprintTest, GetPGPFingerprintFromJSON) {
  base::Result<PGPFingerprint> fp = GetPGPFingerprint(jsonw::Wrapper::NewString(Counting().String()));
  ASSERT_TRUE(fp.ok());
  EXPECT_EQ(*fp, Counting());
  EXPECT_FALSE(GetPGPFingerprint(jsonw::Wrapper::NewInt64(3)).ok());
}

TEST(PGPFingerprintTest, MatchTable) {
  const PGPFingerprint fp = Counting();
  const std::string hex = fp.String();
  struct Case {
    std::string query;
    bool exact;
    bool want;
  } cases[] = {
      {hex, true, true},
      {"000102030405060708090A0B0C0D0E0F10111213", true, true},
      {"0C0D0E0F10111213", true, false},
      {"0C0D0E0F10111213", false, true},
      {"10111213", false, true},
      {"", false, true},
      {"", true, false},
      {"0" + hex, false, false},
      {"0C0D0E0F1011121", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(&fp, c.query, c.exact), c.want) << c.query << " " << c.exact;
  EXPECT_FALSE(Match(nullptr, "", false));
}

}  // namespace
}  // namespace libob
