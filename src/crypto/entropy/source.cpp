/*
 * Provides the system's random source and the loop that turns short reads into full ones. Read may
 * give fewer bytes than asked, so callers that need a whole buffer go through ReadFull.
 */
#include "crypto/entropy/source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace entropy {
namespace {

class SystemSource : public Source {
 public:
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    while (true) {
      const ssize_t n = getrandom(out.data(), out.size(), 0);
      if (n >= 0) return static_cast<size_t>(n);
      // A signal can interrupt the call before it gives bytes; that is retried, not reported.
      if (errno != EINTR) return base::NewError(std::string("getrandom: ") + std::strerror(errno));
    }
  }
};

}  // namespace

Source& System() {
  static SystemSource* source = new SystemSource;
  return *source;
}

base::Error ReadFull(Source& source, std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    base::Result<size_t> n = source.Read(out.subspan(filled));
    if (!n.ok()) {
      if (filled > 0 && n.error() == base::EndOfStream()) return UnexpectedEndError{};
      return n.error();
    }
    // A count of zero is taken as the end, since looping on it might not finish.
    if (*n == 0) return filled > 0 ? base::Error(UnexpectedEndError{}) : base::EndOfStream();
    filled += *n;
  }
  return {};
}

}  // namespace entropy
