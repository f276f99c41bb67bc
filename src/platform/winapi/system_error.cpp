#include "platform/winapi/system_error.h"

#include "base/format.h"
#include "platform/winapi/last_error.h"

namespace winapi {

std::string SystemError::Message() const {
  switch (code_) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    case ERROR_BAD_EXE_FORMAT: return "%1 is not a valid Win32 application.";
    default: return base::Format("Winapi error #%d", code_);
  }
}

base::Error LastSystemError() { return SystemError(GetLastError()); }

}  // namespace winapi
