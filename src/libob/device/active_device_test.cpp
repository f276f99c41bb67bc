/*
 * Checks that a refused call leaves the device untouched and that a device moves from empty to
 * valid to cleared as its setters run. The first test runs each refused call on a device that
 * already holds a pair, a name and one key, then compares its fields with an earlier snapshot. The
 * second follows a single device, so its steps depend on their order. A base::Error that tests
 * false means success, hence the ASSERT_FALSE around setters that should work.
 */
#include "libob/device/active_device.h"

#include <gtest/gtest.h>

#include "libob/errors/general_errors.h"
#include "libob/keyrings/testing/fakes.h"

namespace libob {
namespace {

// The setters only test the account pointer; any address stands for one.
const Account* const kAccount = reinterpret_cast<const Account*>(&kAccount);

const oxbeam1::UID kUID("00000000000000000000000000000019");
const oxbeam1::UID kOtherUID("00000000000000000000000000000119");
const oxbeam1::DeviceID kDevice("00000000000000000000000000000018");
const oxbeam1::DeviceID kOtherDevice("00000000000000000000000000000118");

// Several cases carry more than one fault to pin the order of the checks. The blank name comes
// with a null account yet expects the name message, and the UID mismatch also passes another
// device yet expects the UID message.
TEST(ActiveDeviceTest, SetterTable) {
  auto key = testing::SigningKey(1);
  struct Case {
    const char* name;
    // The lambdas that need the key capture it by reference, which works because they run before
    // the test returns.
    std::function<base::Error(StandardActiveDevice&)> call;
    std::string error;
  } cases[] = {
      {"blank name before the account", [](auto& d) { return d.setDeviceName(nullptr, kUID, kDevice, "  \t"); },
       "no device name specified"},
      {"no account", [&](auto& d) { return d.setSigningKey(nullptr, kUID, kDevice, key); },
       "ActiveDevice.set funcs must be called from inside a LoginState account request"},
      {"no account for the name", [](auto& d) { return d.setDeviceName(nullptr, kUID, kDevice, "laptop"); },
       "ActiveDevice.set funcs must be called from inside a LoginState account request"},
      {"nil uid", [&](auto& d) { return d.setEncryptionKey(kAccount, oxbeam1::UID(), kDevice, key); },
       "ActiveDevice.set with nil uid"},
      {"nil device", [&](auto& d) { return d.setEncryptionKey(kAccount, kUID, oxbeam1::DeviceID(), key); },
       "ActiveDevice.set with nil deviceID"},
      {"uid mismatch", [&](auto& d) { return d.setEncryptionKey(kAccount, kOtherUID, kOtherDevice, key); },
       "ActiveDevice.set uid mismatch"},
      {"device mismatch", [&](auto& d) { return d.setEncryptionKey(kAccount, kUID, kOtherDevice, key); },
       "ActiveDevice.set deviceID mismatch"},
      {"clear without account", [](auto& d) { return d.clear(nullptr); },
       "ActiveDevice.clear must be called from inside a LoginState account request"},
  };
  for (const Case& c : cases) {
    // A new device for each case, so no case sees what an earlier one left.
    StandardActiveDevice d;
    ASSERT_FALSE(d.setSigningKey(kAccount, kUID, kDevice, key)) << c.name;
    // The spaces around the name show that it is stored untrimmed.
    ASSERT_FALSE(d.setDeviceName(kAccount, kUID, kDevice, " old ")) << c.name;
    // AllFields returns a copy, so the call below cannot change it.
    const StandardActiveDevice::Fields before = d.AllFields();
    base::Error err = c.call(d);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.error) << c.name;
    const StandardActiveDevice::Fields after = d.AllFields();
    EXPECT_EQ(after.uid, before.uid) << c.name;
    EXPECT_EQ(after.deviceID, before.deviceID) << c.name;
    EXPECT_EQ(after.deviceName, " old ") << c.name;
    // Compares shared pointers, so it must be the very same key object. The encryption key was
    // never set, so the refused setEncryptionKey cases must leave it null.
    EXPECT_EQ(after.signingKey, key) << c.name;
    EXPECT_EQ(after.encryptionKey, nullptr) << c.name;
  }
}

TEST(ActiveDeviceTest, LifecycleValidAndClear) {
  StandardActiveDevice d;
  EXPECT_FALSE(d.Valid());
  EXPECT_FALSE(d.HaveKeys());
  EXPECT_TRUE(base::isType<NotFoundError>(d.SigningKey().error()));
  EXPECT_EQ(d.SigningKey().error().Message(), "Not found: device signing key");
  EXPECT_EQ(d.EncryptionKey().error().Message(), "Not found: device encryption key");

  auto signing = testing::SigningKey(1);
  auto encryption = testing::EncryptionKey(2);
  ASSERT_FALSE(d.setSigningKey(kAccount, kUID, kDevice, signing));
  // The first setter took the pair along with its key.
  EXPECT_EQ(d.UID(), kUID);
  EXPECT_EQ(d.DeviceID(), kDevice);
  ASSERT_FALSE(d.setEncryptionKey(kAccount, kUID, kDevice, encryption));
  EXPECT_TRUE(d.HaveKeys());
  EXPECT_FALSE(d.Valid());  // no name yet
  ASSERT_FALSE(d.setDeviceName(kAccount, kUID, kDevice, "laptop"));
  EXPECT_TRUE(d.Valid());
  EXPECT_EQ(d.KeyByType(SecretKeyType::kDeviceSigningKey).value(), signing);
  EXPECT_EQ(d.KeyByType(SecretKeyType::kDeviceEncryptionKey).value(), encryption);
  // A type that is neither of the two device keys reaches the default branch, even though both
  // keys are set by now.
  EXPECT_EQ(d.KeyByType(SecretKeyType::kPGPKey).error().Message(), "Invalid type PGPKeyType");

  // From here on the name is the only field left, so Valid and HaveKeys turn false again.
  ASSERT_FALSE(d.clear(kAccount));
  EXPECT_EQ(d.Name(), "laptop");
  EXPECT_TRUE(d.UID().IsNil());
  EXPECT_TRUE(d.DeviceID().IsNil());
  EXPECT_FALSE(d.Valid());
  EXPECT_FALSE(d.HaveKeys());
  EXPECT_TRUE(base::isType<NotFoundError>(d.KeyByType(SecretKeyType::kDeviceSigningKey).error()));
  // After a clear another pair may be taken.
  EXPECT_FALSE(d.setSigningKey(kAccount, kOtherUID, kOtherDevice, signing));
  // This pair would have been a UID mismatch before the clear.
  EXPECT_EQ(d.UID(), kOtherUID);
}

}  // namespace
}  // namespace libob
