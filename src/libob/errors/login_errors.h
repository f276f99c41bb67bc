// Errors of logging in and out, of the session and of the account.
#pragma once

#include <string>
#include <utility>

#include "base/duration.h"
#include "base/error.h"
#include "libob/errors/exportable_error.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {

// Represents login, session and account failures as plain values that yield text through Message()
// and, where the type derives from ExportableError, a protocol status through ToStatus().
// Constructors with arguments store them in public fields, so a caller can read the details back
// without parsing the text. The types that derive straight from base::ErrorBase declare no
// ToStatus(), so through this interface they offer only the text. The methods are const and the
// objects share no state.
class LoginRequiredError : public ExportableError {
 public:
  LoginRequiredError() = default;
  explicit LoginRequiredError(std::string context) : Context(std::move(context)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Context;
};

class ReloginRequiredError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Its message reads "Login required", the same as a LoginRequiredError without context, so the
// status code is what tells the two apart.
class DeviceRequiredError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class NoSessionError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Shares its status code and status name with LoggedInWrongUserError, so a receiver can tell the
// two apart only by the description.
class LoggedInError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class LoggedInWrongUserError : public ExportableError {
 public:
  LoggedInWrongUserError() = default;
  // Both parameters have the same type, so swapped arguments still compile: the name already
  // logged in goes first, the attempted one second.
  LoggedInWrongUserError(NormalizedUsername existing, NormalizedUsername attempted)
      : ExistingName(std::move(existing)), AttemptedName(std::move(attempted)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  NormalizedUsername ExistingName;
  NormalizedUsername AttemptedName;
};

class BadSessionError : public ExportableError {
 public:
  BadSessionError() = default;
  explicit BadSessionError(std::string desc) : Desc(std::move(desc)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Desc;
};

// The message takes its shape from Msg: empty gives "Bad passphrase", while "too short" gives "Bad
// passphrase: too short." with a full stop added.
class PassphraseError : public ExportableError {
 public:
  PassphraseError() = default;
  explicit PassphraseError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class LoginStateTimeoutError : public ExportableError {
 public:
  LoginStateTimeoutError() = default;
  // The active request comes first here although the message prints the attempted one first;
  // swapped strings would compile and report the wrong request as active.
  LoginStateTimeoutError(std::string active, std::string attempted, base::Duration duration)
      : ActiveRequest(std::move(active)),
        AttemptedRequest(std::move(attempted)),
        Duration(duration) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string ActiveRequest;
  std::string AttemptedRequest;
  base::Duration Duration;
};

// The account was reset: `expected` is the user version asked for, `received`
// the eldest seqno found, 0 when the account was not reestablished.
class AccountResetError : public ExportableError {
 public:
  AccountResetError() = default;
  AccountResetError(oxbeam1::UserVersion expected, oxbeam1::Seqno received)
      : expected(std::move(expected)), received(received) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  oxbeam1::UserVersion expected;
  // Starts at 0, so a default-built error counts as an account that was not reestablished.
  oxbeam1::Seqno received = 0;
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

// The status description repeats the whole message, as in "Bad email: no at sign", where
// PassphraseError sends its bare Msg.
class BadEmailError : public ExportableError {
 public:
  BadEmailError() = default;
  explicit BadEmailError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class BadInvitationCodeError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

}  // namespace libob
