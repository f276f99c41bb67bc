#include "protocol/oxbeam1/encoding.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace oxbeam1 {
namespace {

// libsodium's URL-safe base64 without padding is the oracle for the short forms.
std::string Sodium(const std::vector<uint8_t>& bytes, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string SodiumUrlNoPad(const std::vector<uint8_t>& bytes) {
  return Sodium(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

TEST(ShortForm, MatchesLibsodiumOnEveryLengthUpTo40) {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(Base64UrlNoPad(bytes), SodiumUrlNoPad(bytes)) << n;
  }
  // Every byte value through the alphabet's corners.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Base64UrlNoPad(all), SodiumUrlNoPad(all));
}

TEST(Hex, DecodeCases) {
  struct Case {
    std::string text;
    bool ok;
    size_t size;
  };
  const Case cases[] = {
      {"", true, 0}, {"00", true, 1}, {"aBcD", true, 2}, {"0", false, 0},
      {"0g", false, 0}, {"g0", false, 0}, {"000", false, 0}, {"00 ", false, 0},
  };
  for (const Case& c : cases) {
    auto bytes = HexDecode(c.text);
    EXPECT_EQ(bytes.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes->size(), c.size);
    }
    EXPECT_EQ(HexDecodeOrNone(c.text).has_value(), c.ok);
    EXPECT_EQ(HexDecodeOrNull(c.text).is_null(), !c.ok);
  }
  EXPECT_EQ(HexEncode(std::vector<uint8_t>{0x00, 0xab, 0xff}), "00abff");
}

}  // namespace
}  // namespace oxbeam1
