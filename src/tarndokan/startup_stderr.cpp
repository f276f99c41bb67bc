/*
 * Duplicates standard error at construction and later writes to that duplicate only if descriptor
 * 2 has come to refer to another file.
 */
#include "tarndokan/startup_stderr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/backend.h"

namespace tarndokan {
namespace {

// A failed fstat counts as a different file, so TellIfMoved still writes.
bool SameFile(int a, int b) {
  struct stat sa, sb;
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

StartupStderr::StartupStderr() : fd_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {}

StartupStderr::~StartupStderr() {
  if (fd_ >= 0) ::close(fd_);
}

void StartupStderr::TellIfMoved(std::string_view text) const {
  if (fd_ < 0 || SameFile(fd_, STDERR_FILENO)) return;
  (void)logging::FdWriter(fd_).Write(text);
}

}  // namespace tarndokan
