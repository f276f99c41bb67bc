// Errors of identifying a user, of following one, of resolving an assertion
// to a user, and of the web checks that proofs rely on.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "libob/errors/exportable_error.h"
#include "libob/username/normalized_username.h"
#include "protocol/chat1/outbox_error_type.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

// Reports an identification that expired; one that ended without completing is the next type, with
// a status code of its own.
class IdentifyTimeoutError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class IdentifyDidNotCompleteError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// With an assertion "bob" and reason "no proof", Message quotes the assertion and appends the
// reason, while the status keeps the two apart.
class IdentifyFailedError : public ExportableError {
 public:
  IdentifyFailedError() = default;
  IdentifyFailedError(std::string assertion, std::string reason)
      : Assertion(std::move(assertion)), Reason(std::move(reason)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Assertion;
  std::string Reason;
};

// Gathers several problems with one user into a single error, where IdentifyFailedError holds a
// single reason.
class IdentifySummaryError : public ExportableError {
 public:
  IdentifySummaryError() = default;
  IdentifySummaryError(NormalizedUsername username, std::vector<std::string> problems)
      : username(std::move(username)), problems(std::move(problems)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
  // The pair is the outbox error type and whether to fail at once. It is an ordinary member, not a
  // virtual one, so a caller needs the concrete type to reach it.
  std::pair<chat1::OutboxErrorType, bool> IsImmediateFail() const;

  NormalizedUsername username;
  // Order is significant: it sets the order in the text and the numbers in the status keys.
  std::vector<std::string> problems;
};

// Has no status, unlike the similarly named TrackingBrokeError below; choose that one if the error
// must cross an RPC connection.
class TrackBrokenError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class TrackingBrokeError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Message returns msg as it is, with no default, so an empty msg gives an empty text and
// description.
class ProfileNotPublicError : public ExportableError {
 public:
  ProfileNotPublicError() = default;
  explicit ProfileNotPublicError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override { return msg; }
  oxbeam1::Status ToStatus() const override;

  std::string msg;
};

// `Kind` is the resolver's kind of failure, 0 when it sets none.
class ResolutionError : public ExportableError {
 public:
  ResolutionError() = default;
  ResolutionError(std::string input, std::string msg, int kind)
      : Input(std::move(input)), Msg(std::move(msg)), Kind(kind) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Input;
  std::string Msg;
  // Neither Message nor ToStatus includes it, so it can be read from this object but not from the
  // status.
  int Kind = 0;
};

// The constructor stores a finished text unchanged, which suits text that may contain percent
// signs; NewAssertionParseError below treats its first argument as a format.
class AssertionParseError : public base::ErrorBase {
 public:
  AssertionParseError() = default;
  explicit AssertionParseError(std::string err) : err(std::move(err)) {}
  std::string Message() const override { return err; }

  std::string err;
};

// The format is always applied, so a lone "%" shows as a bad verb.
template <typename... Args>
AssertionParseError NewAssertionParseError(std::string_view format, const Args&... args) {
  // Being a template, this body must be visible to callers, which is why the header includes the
  // formatter.
  return AssertionParseError(base::Format(format, args...));
}

// `UID` and `Msg` are each shown only when set.
class UserNotFoundError : public base::ErrorBase {
 public:
  UserNotFoundError() = default;
  UserNotFoundError(oxbeam1::UID uid, std::string msg) : UID(std::move(uid)), Msg(std::move(msg)) {}
  std::string Message() const override;

  // Nil means no UID is known, and Message tests for that with IsNil.
  oxbeam1::UID UID;
  std::string Msg;
};

// The text is wholly the caller's and also becomes the status description.
class SelfNotFoundError : public ExportableError {
 public:
  SelfNotFoundError() = default;
  explicit SelfNotFoundError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override { return msg; }
  oxbeam1::Status ToStatus() const override;

  std::string msg;
};

// For a UID that was absent; one that was present but did not agree is UIDMismatchError.
class NoUIDError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class UIDMismatchError : public base::ErrorBase {
 public:
  UIDMismatchError() = default;
  explicit UIDMismatchError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  // Follows the fixed "UID mismatch error: " prefix, so it should not repeat those words.
  std::string Msg;
};

// `un` is the user name looked up.
class InsufficientKarmaError : public base::ErrorBase {
 public:
  InsufficientKarmaError() = default;
  explicit InsufficientKarmaError(std::string un) : un(std::move(un)) {}
  std::string Message() const override;

  // Message is a fixed text that leaves the name out; read it from here when reporting who was
  // looked up.
  std::string un;
};

class WaitForItError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// Rejects the name itself, whereas WebUnreachableError below is for a host that did not answer.
class InvalidHostnameError : public base::ErrorBase {
 public:
  InvalidHostnameError() = default;
  explicit InvalidHostnameError(std::string h) : h(std::move(h)) {}
  std::string Message() const override;

  std::string h;
};

// The text states that both HTTPS and HTTP were tried, so raise it only after both attempts have
// failed.
class WebUnreachableError : public base::ErrorBase {
 public:
  WebUnreachableError() = default;
  explicit WebUnreachableError(std::string h) : h(std::move(h)) {}
  std::string Message() const override;

  std::string h;
};

// Adds no wording of its own and has no ToStatus, so msg must make sense by itself.
class ProtocolDowngradeError : public base::ErrorBase {
 public:
  ProtocolDowngradeError() = default;
  explicit ProtocolDowngradeError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override { return msg; }

  std::string msg;
};

}  // namespace libob
