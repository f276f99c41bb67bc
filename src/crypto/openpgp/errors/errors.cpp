/*
 * Creates the shared incorrect-key error on first use and never frees it, so references stay
 * valid.
 */
#include "crypto/openpgp/errors/errors.h"

namespace openpgp::errors {

std::string keyIncorrectError::Message() const { return "openpgp: incorrect key"; }

const base::Error& ErrKeyIncorrect() {
  static const base::Error* const value = new base::Error(keyIncorrectError());
  return *value;
}

}  // namespace openpgp::errors
