// What the account asks of a user's computed key family: the role of a key
// now, the keys of a device, and the device of a key. The user loader builds
// the family from the user's sig chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "libob/users/device.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

class GenericKey;

enum class KeyRole { kNone = 0, kSibkey = 1, kSubkey = 2 };

class ComputedKeyFamily {
 public:
  virtual ~ComputedKeyFamily() = default;
  // At the current time; kNone for a key that is not active or not known.
  virtual KeyRole GetKeyRole(const oxbeam1::KID& kid) const = 0;
  // The device's signing key.
  virtual base::Result<std::shared_ptr<GenericKey>> GetSibkeyForDevice(const oxbeam1::DeviceID& device) const = 0;
  // The encryption subkey whose parent is the device's sibkey.
  virtual base::Result<std::shared_ptr<GenericKey>> GetEncryptionSubkeyForDevice(
      const oxbeam1::DeviceID& device) const = 0;
  // The device of a key, by its KID or by its parent's for a subkey; none
  // without error for a subkey whose parent has no device; NoDeviceError for
  // an unknown key.
  virtual base::Result<std::optional<Device>> GetDeviceForKey(const oxbeam1::KID& kid) const = 0;
};

}  // namespace libob
