// UserConfig: one user's entry in the configuration file, with its stored
// texts and their parsed forms.
#pragma once

#include <optional>
#include <string>

#include "base/nullable.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class UserConfig {
 public:
  UserConfig() = default;

  // Parses the stored ID, salt and device; the first failure is answered.
  base::Error Import();
  // Sets the device; the empty ID removes it.
  void SetDevice(const oxbeam1::DeviceID& device);

  const oxbeam1::UID& GetUID() const { return importedID_; }
  const NormalizedUsername& GetUsername() const { return Name; }
  const base::Bytes& GetSalt() const { return importedSalt_; }
  const oxbeam1::DeviceID& GetDeviceID() const { return importedDeviceID_; }

  // The entry as stored: all four keys, "device" null without a device.
  jsonw::Wrapper ToJSON() const;

  std::string ID;
  NormalizedUsername Name;
  std::string Salt;
  std::optional<std::string> Device;

 private:
  friend UserConfig NewUserConfig(const oxbeam1::UID&, const NormalizedUsername&, std::span<const uint8_t>,
                                  const oxbeam1::DeviceID&);

  oxbeam1::UID importedID_;
  base::Bytes importedSalt_;
  oxbeam1::DeviceID importedDeviceID_;
};

UserConfig NewUserConfig(const oxbeam1::UID& id, const NormalizedUsername& name, std::span<const uint8_t> salt,
                         const oxbeam1::DeviceID& device);

// The entry stored in `value` (null reads as an empty entry), imported; no
// value gives no entry and no error.
base::Result<std::optional<UserConfig>> ImportUserConfigFromJSONWrapper(const jsonw::Wrapper* value);

}  // namespace libob
