// Errors of logging in and out, of the session and of the account.
#pragma once

#include <string>
#include <utility>

#include "base/duration.h"
#include "base/error.h"
#include "libob/username/normalized_username.h"

namespace libob {

class LoginRequiredError : public base::ErrorBase {
 public:
  LoginRequiredError() = default;
  explicit LoginRequiredError(std::string context) : Context(std::move(context)) {}
  std::string Message() const override;

  std::string Context;
};

class ReloginRequiredError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class DeviceRequiredError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class NoSessionError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class LoggedInError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class LoggedInWrongUserError : public base::ErrorBase {
 public:
  LoggedInWrongUserError() = default;
  LoggedInWrongUserError(NormalizedUsername existing, NormalizedUsername attempted)
      : ExistingName(std::move(existing)), AttemptedName(std::move(attempted)) {}
  std::string Message() const override;

  NormalizedUsername ExistingName;
  NormalizedUsername AttemptedName;
};

class BadSessionError : public base::ErrorBase {
 public:
  BadSessionError() = default;
  explicit BadSessionError(std::string desc) : Desc(std::move(desc)) {}
  std::string Message() const override;

  std::string Desc;
};

class PassphraseError : public base::ErrorBase {
 public:
  PassphraseError() = default;
  explicit PassphraseError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

class LoginStateTimeoutError : public base::ErrorBase {
 public:
  LoginStateTimeoutError() = default;
  LoginStateTimeoutError(std::string active, std::string attempted, base::Duration duration)
      : ActiveRequest(std::move(active)), AttemptedRequest(std::move(attempted)),
        Duration(duration) {}
  std::string Message() const override;

  std::string ActiveRequest;
  std::string AttemptedRequest;
  base::Duration Duration;
};

class NotProvisionedError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class NoUsernameError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class BadUsernameError : public base::ErrorBase {
 public:
  BadUsernameError() = default;
  explicit BadUsernameError(std::string n) : N(std::move(n)) {}
  std::string Message() const override;

  std::string N;
};

class BadEmailError : public base::ErrorBase {
 public:
  BadEmailError() = default;
  explicit BadEmailError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

class BadInvitationCodeError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

}  // namespace libob
