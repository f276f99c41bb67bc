// A Windows error code as an error value, with the system's text for it.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/winapi/types.h"

namespace winapi {

class SystemError : public base::ErrorBase {
 public:
  explicit SystemError(DWORD code) : code_(code) {}
  // The system's sentence for the code, or "Winapi error #<code>".
  std::string Message() const override;
  DWORD code() const { return code_; }

 private:
  DWORD code_;
};

// SystemError of GetLastError().
base::Error LastSystemError();

}  // namespace winapi
