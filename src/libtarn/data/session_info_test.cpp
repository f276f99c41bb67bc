/*
 * Checks that a service session becomes a SessionInfo with both device keys, and that a failed
 * import is passed on as it came. SessionWith fixes the user and takes the two key IDs as hex
 * text, so a case varies only the keys.
 */
#include "libtarn/data/session_info.h"

#include <gtest/gtest.h>

#include <string>

#include "libob/errors/key_errors.h"

namespace libtarn {
namespace {

// 64 hex digits are 32 bytes; with two bytes before and one after, each key ID is 35 bytes long.
const std::string kKey(64, 'a');
const std::string kSubkey = "0121" + kKey + "0a";  // encryption (DH)
const std::string kSibkey = "0120" + kKey + "0a";  // signing (EdDSA)

oxbeam1::Session SessionWith(std::string subkey, std::string sibkey) {
  oxbeam1::Session s;
  s.Uid = oxbeam1::UID("0123456789abcdef0123456789abcd19");
  // The capital letter lets the test see the name lower-cased.
  s.Username = "Alice";
  s.Token = "unused";
  s.DeviceSubkeyKid = oxbeam1::KID(std::move(subkey));
  s.DeviceSibkeyKid = oxbeam1::KID(std::move(sibkey));
  return s;
}

TEST(SessionInfoTest, FromProtocol) {
  auto info = SessionInfoFromProtocol(SessionWith(kSubkey, kSibkey));
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Name.String(), "alice");
  EXPECT_EQ(info->UID, oxbeam1::UID("0123456789abcdef0123456789abcd19"));
  EXPECT_EQ(info->CryptPublicKey.KID().String(), kSubkey);
  EXPECT_EQ(info->VerifyingKey.KID().String(), kSibkey);
}

TEST(SessionInfoTest, AnImportErrorComesBackUnchanged) {
  // The second row keeps a good subkey, so the first import passes and the sibkey's is the one
  // that fails.
  const struct {
    std::string name, subkey, sibkey;
  } cases[] = {
      {"bad subkey", "0120", kSibkey},
      {"bad sibkey", kSubkey, "0122" + kKey + "0a"},
  };
  for (const auto& c : cases) {
    auto info = SessionInfoFromProtocol(SessionWith(c.subkey, c.sibkey));
    ASSERT_FALSE(info.ok()) << c.name;
    EXPECT_TRUE(base::isType<libob::BadKeyError>(info.error())) << c.name;
    EXPECT_EQ(info.error().get()->Stack(), nullptr) << c.name << ": not wrapped";
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(*info, SessionInfo{}) << c.name;
  }
}

}  // namespace
}  // namespace libtarn
