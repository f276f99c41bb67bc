// Error kinds of the OpenPGP library.
#pragma once

#include <string>

#include "base/error.h"

namespace openpgp::errors {

// A symmetric key or passphrase that does not fit. Callers compare with the
// one shared value, ErrKeyIncorrect().
class keyIncorrectError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

const base::Error& ErrKeyIncorrect();

}  // namespace openpgp::errors
