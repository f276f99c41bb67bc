// The caller's user interface for logging in: it names who logs in.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace libob {

class LoginUI {
 public:
  virtual ~LoginUI() = default;
  // A user name or e-mail address.
  virtual base::Result<std::string> GetEmailOrUsername(const base::Context& ctx, int sessionID) = 0;
};

}  // namespace libob
