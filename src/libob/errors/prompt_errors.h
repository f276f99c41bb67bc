// Errors of passphrase and other secret prompts, and of the user interfaces
// that ask for them.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "libob/errors/exportable_error.h"

namespace libob {

// Models canceled or exhausted prompts, secret store trouble and absent user interfaces as small
// error values. Types based on ExportableError add ToStatus() to Message(), so they can be turned
// into a protocol status; those based on base::ErrorBase give text alone. Details passed to a
// constructor stay in a public field that the methods read at call time.
class CanceledError : public ExportableError {
 public:
  CanceledError() = default;
  explicit CanceledError(std::string m) : M(std::move(m)) {}
  std::string Message() const override { return M; }
  oxbeam1::Status ToStatus() const override;

  std::string M;
};

class InputCanceledError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Kept apart from InputCanceledError as a type although both export the same status code, so code
// that holds the object can still tell them apart.
class SkipSecretPromptError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class RetryExhaustedError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// Has no ToStatus(); the detail in Msg appears only after the "Secret store error: " prefix of the
// message.
class SecretStoreError : public base::ErrorBase {
 public:
  SecretStoreError() = default;
  explicit SecretStoreError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

// `Which` names the user interface that was missing.
class NoUIError : public ExportableError {
 public:
  NoUIError() = default;
  explicit NoUIError(std::string which) : Which(std::move(which)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Goes into the message directly before "-UI", so it should be a bare word such as "secret",
  // without the suffix.
  std::string Which;
};

class UIDelegationUnavailableError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

}  // namespace libob
