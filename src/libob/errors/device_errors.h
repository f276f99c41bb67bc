// Errors of devices, provisioning and device names.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "libob/errors/exportable_error.h"
#include "protocol/oxbeam1/device_id.h"

namespace libob {

// Can be exported as a status, unlike DeviceNotFoundError below, which reports a lookup by ID and
// has only a text.
class NoDeviceError : public ExportableError {
 public:
  NoDeviceError() = default;
  explicit NoDeviceError(std::string reason) : Reason(std::move(reason)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Reason;
};

// `Where` names the lookup; `Loaded` tells whether any device keys were loaded.
class DeviceNotFoundError : public base::ErrorBase {
 public:
  DeviceNotFoundError() = default;
  DeviceNotFoundError(std::string where, oxbeam1::DeviceID id, bool loaded)
      : Where(std::move(where)), ID(std::move(id)), Loaded(loaded) {}
  std::string Message() const override;

  std::string Where;
  oxbeam1::DeviceID ID;
  // The default matters for the text: a default-constructed error reports that no device keys were
  // loaded.
  bool Loaded = false;
};

// Has no fallback wording. An empty Msg gives an empty message and an empty status description.
class ReceiverDeviceError : public ExportableError {
 public:
  ReceiverDeviceError() = default;
  explicit ReceiverDeviceError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

// Holds no data, so any two instances yield the same text and status.
class DeviceAlreadyProvisionedError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Covers a user who can reach none of their devices; the next type instead asks the user to pick
// an existing one.
class ProvisionUnavailableError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class ProvisionViaDeviceRequiredError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Reports a clash with a name already taken. A malformed name is the separate type below, which
// has no ToStatus.
class DeviceNameInUseError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Has no status of its own, but a received SCDeviceBadName comes back as one.
class DeviceBadNameError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// Stores nothing about the phrase, so neither the text nor the status can reveal it.
class InvalidKexPhraseError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

}  // namespace libob
