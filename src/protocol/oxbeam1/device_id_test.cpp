/*
 * Runs DeviceIDFromString over good and bad texts with their exact messages, then ToBytes over a
 * good ID, wrong sizes and bad hex.
 */
#include "protocol/oxbeam1/device_id.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace oxbeam1 {
namespace {

const std::string kDevice = "0123456789abcdef0123456789abcd18";

TEST(DeviceIDFromString, Cases) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {kDevice, ""},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz18", ""},  // only length and suffix
      {"", "Bad Device ID length: 0"},
      {kDevice + "18", "Bad Device ID length: 34"},
      {"0123456789abcdef0123456789abcd00", "Bad suffix byte: 00"},
  };
  for (const Case& c : cases) {
    auto id = DeviceIDFromString(c.text);
    EXPECT_EQ(id.ok(), c.error.empty()) << c.text;
    // The error is read on success too, where its message must be empty.
    EXPECT_EQ(id.error().Message(), c.error);
    if (id.ok()) {
      EXPECT_TRUE(id->Eq(DeviceID(c.text)));
    }
  }
}

TEST(DeviceID, ToBytes) {
  std::array<uint8_t, 16> out{};
  // An error converts to true, so EXPECT_FALSE here means that decoding succeeded.
  EXPECT_FALSE(DeviceID(kDevice).ToBytes(out));
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[15], 0x18);

  std::array<uint8_t, 15> small{};
  // The ID is good and the 15-byte buffer fails; in the next line the buffer fits and the text is
  // too short.
  EXPECT_EQ(DeviceID(kDevice).ToBytes(small).Message(), "Need to output to a slice with 16 bytes");
  EXPECT_EQ(DeviceID("0102").ToBytes(out).Message(), "Bad device ID; wanted 16 bytes but got 2");
  EXPECT_TRUE(DeviceID("0g").ToBytes(out));   // the hex error, as it is
  EXPECT_TRUE(DeviceID("012").ToBytes(out));  // odd length
  EXPECT_TRUE(DeviceID().IsNil());
}

}  // namespace
}  // namespace oxbeam1
