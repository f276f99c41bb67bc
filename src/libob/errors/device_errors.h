// Errors of devices, provisioning and device names.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace libob {

class NoDeviceError : public base::ErrorBase {
 public:
  NoDeviceError() = default;
  explicit NoDeviceError(std::string reason) : Reason(std::move(reason)) {}
  std::string Message() const override;

  std::string Reason;
};

class ReceiverDeviceError : public base::ErrorBase {
 public:
  ReceiverDeviceError() = default;
  explicit ReceiverDeviceError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }

  std::string Msg;
};

class DeviceAlreadyProvisionedError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class ProvisionUnavailableError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class ProvisionViaDeviceRequiredError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class DeviceNameInUseError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// Has no status of its own, but a received SCDeviceBadName comes back as one.
class DeviceBadNameError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class InvalidKexPhraseError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

}  // namespace libob
