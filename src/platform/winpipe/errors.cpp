/*
 * Turns an error number into the English sentence shown for it, or into a text with the number
 * itself when it has no sentence.
 */
#include "base/format.h"
#include "platform/winpipe/winpipe.h"

namespace winpipe {

std::string ErrorText(ErrorNumber number) {
  switch (number) {
    case kErrorSuccess: return "The operation completed successfully.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorBrokenPipe: return "The pipe has been ended.";
    // WaitNamedPipe returns this when its time runs out; WaitForSingleObject uses
    // kErrorWaitTimeout instead.
    case kErrorSemTimeout: return "The semaphore timeout period has expired.";
    case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorBadPathname: return "The specified path is invalid.";
    case kErrorPipeBusy: return "All pipe instances are busy.";
    case kErrorNoData: return "The pipe is being closed.";
    case kErrorWaitTimeout: return "The wait operation timed out.";
    // Not a failure: ConnectNamedPipe returns it with an overlapped state that records success.
    case kErrorPipeConnected: return "There is a process on other end of the pipe.";
    case kErrorPipeListening: return "Waiting for a process to open the other end of the pipe.";
    case kErrorOperationAborted:
      return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case kErrorIoIncomplete: return "Overlapped I/O event is not in a signaled state.";
    // No failure either: the I/O loop finishes the transfer or connection later.
    case kErrorIoPending: return "Overlapped I/O operation is in progress.";
    case kErrorNotFound: return "Element not found.";
    // A number 9999 without a case gives "system error 9999".
    default: return base::Format("system error %d", number);
  }
}

}  // namespace winpipe
