#include "libob/errors/device_errors.h"

#include "base/format.h"

namespace libob {

std::string NoDeviceError::Message() const { return base::Format("No device found %s", Reason); }

std::string DeviceAlreadyProvisionedError::Message() const {
  return "Device already provisioned for current user";
}

std::string ProvisionUnavailableError::Message() const {
  return "Provision unavailable as you don't have access to any of your devices";
}

std::string ProvisionViaDeviceRequiredError::Message() const {
  return "You must select an existing device to provision a new device";
}

std::string DeviceNameInUseError::Message() const { return "device name already in use"; }

std::string DeviceBadNameError::Message() const { return "device name is malformed"; }

std::string InvalidKexPhraseError::Message() const { return "Invalid kex secret phrase"; }

}  // namespace libob
