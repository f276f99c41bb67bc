// The login state's request loop: one thread of its own, started by
// NewLoginState, owns the Account and runs every login request and account
// request on it, one at a time, and cleans it every 60 seconds on the
// context's clock. Callers block until the loop has run their request; an
// account request the loop does not take within the hand-over time-out is
// dropped and fails with LoginStateTimeoutError.
//
// Once the loop has stopped, login requests fail at once and account
// requests give their time-out error (empty active request) at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "libob/globals/components.h"

namespace libob {

class GlobalContext;
class LoginContext;

using LoginHandler = std::function<base::Error(LoginContext&)>;
using AccountHandler = std::function<void(libob::Account&)>;

struct LoginStateOptions {
  // Stretched by CITimeMultiplier; counted on the real clock.
  base::Duration hand_off_timeout = base::kSecond * 5;
};

class RequestLoopLoginState : public LoginState {
 public:
  ~RequestLoopLoginState() override = default;
  // Runs `f` as a login request, then `after` (may be empty) when `f`
  // succeeded; the request's error.
  virtual base::Error loginHandle(const LoginHandler& f, const LoginHandler& after, std::string_view name) = 0;
  // Runs `f` on the account; no error, or the time-out error.
  virtual base::Error acctHandle(const AccountHandler& f, std::string_view name) = 0;
  base::Error ExternalFunc(const LoginHandler& f, std::string_view name) { return loginHandle(f, nullptr, name); }
  // The description of the request the loop is running; empty between requests.
  virtual std::string ActiveRequest() const = 0;
};

std::shared_ptr<RequestLoopLoginState> NewLoginState(GlobalContext& g, LoginStateOptions options = {});

// Makes the global context create this login state.
void InstallLoginMakers();

}  // namespace libob
