/*
 * Loops over read and write on descriptors it does not close, retrying calls that a signal
 * interrupted.
 */
#include "libob/util/io.h"

#include <unistd.h>

#include <cerrno>

#include "libob/util/sys_error.h"

namespace libob {

base::Result<size_t> FdSink::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Result<size_t>(done, LastSysError("write", name_));
    // write may take fewer bytes than offered; the loop sends the rest.
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<size_t> FdSource::Read(std::span<uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastSysError("read", name_);
    // Zero bytes mean the end only when some were asked for.
    if (n == 0 && !out.empty()) return base::EndOfStream();
    return static_cast<size_t>(n);
  }
}

}  // namespace libob
