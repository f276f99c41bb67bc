/*
 * Fills a nonce by repeated reads, since one read may return fewer bytes than asked for.
 */
#include "libob/naclwrap/nonce.h"

#include "base/format.h"

namespace libob {

base::Result<std::array<uint8_t, nacl::kNonceSize>> ReadNonce(entropy::Source& rand) {
  std::array<uint8_t, nacl::kNonceSize> nonce{};
  size_t got = 0;
  while (got < nonce.size()) {
    base::Result<size_t> n = rand.Read(std::span(nonce).subspan(got));
    if (!n.ok()) {
      if (n.error() == base::EndOfStream()) break;
      return n.error();
    }
    // A read of zero bytes ends the loop as well, which could otherwise spin forever.
    if (*n == 0) break;
    got += *n;
  }
  if (got < nonce.size()) return base::Errorf("Short random read: %d", got);
  return nonce;
}

}  // namespace libob
