/*
 * Checks the encoders against fixed texts, and decoding by a round trip through the standard
 * encoder. One table serves the three string encoders and the in-place one.
 */
#include "codec/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codec {
namespace {

std::vector<uint8_t> BytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, Alphabets) {
  struct Case {
    std::vector<uint8_t> in;
    std::string standard;
    std::string url;
    std::string raw_url;
  };
  const Case cases[] = {
      {{}, "", "", ""},
      {BytesOf("f"), "Zg==", "Zg==", "Zg"},
      {BytesOf("fo"), "Zm8=", "Zm8=", "Zm8"},
      {BytesOf("foo"), "Zm9v", "Zm9v", "Zm9v"},
      {BytesOf("foob"), "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
      {BytesOf("fooba"), "Zm9vYmE=", "Zm9vYmE=", "Zm9vYmE"},
      {BytesOf("foobar"), "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      // The two characters where the alphabets differ.
      {{0xfb, 0xef, 0xff}, "++//", "--__", "--__"},
      {{0xff, 0xfe}, "//4=", "__4=", "__4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.standard) << c.standard;
    EXPECT_EQ(Base64URLEncode(c.in), c.url) << c.standard;
    EXPECT_EQ(Base64RawURLEncode(c.in), c.raw_url) << c.standard;
    // In place, the fixed length must be exactly the text's.
    std::string in_place(Base64RawURLEncodedLen(c.in.size()), '?');
    // A wrong Base64RawURLEncodedLen would end the test in base::Fatal here, before the
    // comparison. The '?' filling makes any character left unwritten show up.
    Base64RawURLEncodeTo(c.in, in_place);
    EXPECT_EQ(in_place, c.raw_url) << c.standard;
  }
}

TEST(Base64Test, StandardDecodesWhatItEncodes) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // As 37 leaves 1 when divided by 3, the lengths 0, 37, 74 up to 222 go through the remainders 0,
  // 1 and 2 in turn, which covers decoding with no, two and one "=".
  for (size_t n = 0; n <= all.size(); n += 37) {
    base::Bytes out;
    // An error converts to true when set, so ASSERT_FALSE means that decoding succeeded.
    ASSERT_FALSE(Base64Decode(Base64Encode(std::span(all.data(), n)), out));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), std::vector<uint8_t>(all.begin(), all.begin() + n));
  }
}

}  // namespace
}  // namespace codec
