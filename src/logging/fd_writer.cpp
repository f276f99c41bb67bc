/*
 * Repeats write until all data is out, since one call may take only a part.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "logging/backend.h"

namespace logging {

base::Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // Interrupted by a signal before writing anything: try the same data again.
      if (errno == EINTR) continue;
      return base::Errorf("write fd %d: %s", fd_, std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace logging
