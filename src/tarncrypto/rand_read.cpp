/*
 * Fills a buffer from an entropy source, folding both forms of early end into one short-read
 * error.
 */
#include "tarncrypto/rand_read.h"

namespace tarncrypto {

base::Error RandRead(std::span<uint8_t> buf, entropy::Source& source) {
  base::Error err = entropy::ReadFull(source, buf);
  if (!err) return {};
  if (err == base::EndOfStream() || base::isType<entropy::UnexpectedEndError>(err)) {
    return base::Wrap(UnexpectedShortCryptoRandRead());
  }
  return base::Wrap(err);
}

}  // namespace tarncrypto
