// The ZevedaDU server's own failures. Each crosses the protocol as a generic
// status (code 218) whose name and description are the reason.
#pragma once

#include <string>

#include "base/error.h"
#include "libob/errors/exportable_error.h"

namespace zevedadu {

class zevedaDUError : public libob::ExportableError {
 public:
  explicit zevedaDUError(std::string reason) : reason_(std::move(reason)) {}
  std::string Message() const override { return reason_; }
  oxbeam1::Status ToStatus() const override;
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

base::Error errInvalidRemotePath();
base::Error errNoResult();
base::Error errNoSuchHandle();
base::Error errOnlyRemotePathSupported();
base::Error errInvalidPathType();

}  // namespace zevedadu
