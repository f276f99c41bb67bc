/*
 * Supplies the texts and protocol statuses for device lookup, provisioning and naming failures.
 * Types with a fixed text pass Message() on as the status description, so the two cannot drift
 * apart. Types built around a caller's string pass that string instead, without any wording that
 * Message adds.
 */
#include "libob/errors/device_errors.h"

#include "base/format.h"

namespace libob {

using oxbeam1::StatusCode;

std::string NoDeviceError::Message() const { return base::Format("No device found %s", Reason); }

std::string DeviceNotFoundError::Message() const {
  // The suffix separates a failed match from a lookup that had no keys to search. Where "lookup",
  // ID "ab" and Loaded false give "lookup: no device found for ID=ab (no device keys loaded)".
  return base::Format("%s: no device found for ID=%s%s", Where, ID,
                      Loaded ? "" : " (no device keys loaded)");
}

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

// Reason "for user" is described as just that, while Message reads "No device found for user".
oxbeam1::Status NoDeviceError::ToStatus() const {
  return MakeStatus(StatusCode::SCDeviceNotFound, "DEVICE_NOT_FOUND", Reason);
}

// Msg serves as both message and description, since Message returns it unchanged.
oxbeam1::Status ReceiverDeviceError::ToStatus() const {
  return MakeStatus(StatusCode::SCDeviceMismatch, "SC_DEVICE_MISMATCH", Msg);
}

oxbeam1::Status DeviceAlreadyProvisionedError::ToStatus() const {
  return MakeStatus(StatusCode::SCDevicePrevProvisioned, "SC_DEVICE_PREV_PROVISIONED", Message());
}

oxbeam1::Status ProvisionUnavailableError::ToStatus() const {
  return MakeStatus(StatusCode::SCDeviceNoProvision, "SC_DEVICE_NO_PROVISION", Message());
}

oxbeam1::Status ProvisionViaDeviceRequiredError::ToStatus() const {
  return MakeStatus(StatusCode::SCDeviceProvisionViaDevice, "SC_DEVICE_PROVISION_VIA_DEVICE",
                    Message());
}

oxbeam1::Status DeviceNameInUseError::ToStatus() const {
  return MakeStatus(StatusCode::SCDeviceNameInUse, "SC_DEVICE_NAME_IN_USE", Message());
}

// The description is the fixed text, so the phrase that was rejected does not travel with the
// status.
oxbeam1::Status InvalidKexPhraseError::ToStatus() const {
  return MakeStatus(StatusCode::SCBadKexPhrase, "SC_BAD_KEX_PHRASE", Message());
}

}  // namespace libob
