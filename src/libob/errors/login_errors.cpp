/*
 * Produces the messages and exportable statuses of login, session and account errors from the data
 * each error holds. Messages are written for people, while a status pairs a code and a name with a
 * description and, for a few errors, separate fields. Some statuses reuse Message() as the
 * description and others send only the raw detail, so a change of wording may or may not reach the
 * receiver of a status.
 */
#include "libob/errors/login_errors.h"

#include "base/format.h"
#include "protocol/oxbeam1/user_version.h"

namespace libob {

using oxbeam1::StatusCode;

std::string LoginRequiredError::Message() const {
  if (Context.empty()) return "Login required";
  return base::Format("%s: %s", "Login required", Context);
}

std::string ReloginRequiredError::Message() const {
  return "Login required due to an unexpected error since your previous login";
}

// Reads the same as a LoginRequiredError without context; only the status code tells the two
// apart.
std::string DeviceRequiredError::Message() const { return "Login required"; }

std::string NoSessionError::Message() const { return "no current session"; }

std::string LoggedInError::Message() const {
  return "You are already logged in as a different user; try logout first";
}

// %q puts the names in quotes. The name already logged in comes first, the attempted one second.
std::string LoggedInWrongUserError::Message() const {
  return base::Format("Logged in as %q, attempting to log in as %q:  try logout first",
                      ExistingName, AttemptedName);
}

std::string BadSessionError::Message() const { return base::Format("bad session: %s", Desc); }

// The closing full stop is added only when there is detail: "too short" gives "Bad passphrase: too
// short."
std::string PassphraseError::Message() const {
  if (Msg.empty()) return "Bad passphrase";
  return "Bad passphrase: " + Msg + ".";
}

std::string LoginStateTimeoutError::Message() const {
  return base::Format(
      "LoginState request timeout - attempted: %s, active request: %s, duration: %s",
      AttemptedRequest, ActiveRequest, Duration.String());
}

// A received value of 0 means the account wasn't set up again after the reset; any other value is
// printed as the point where it was.
std::string AccountResetError::Message() const {
  if (received != 0) {
    return base::Format("Account reset, reestablished at %d (for user %s)", received,
                        oxbeam1::String(expected));
  }
  return base::Format("Account reset, and not reestablished (for user %s)",
                      oxbeam1::String(expected));
}

std::string NotProvisionedError::Message() const {
  return "This device isn't provisioned (no 'device_kid' entry in config.json)";
}

std::string NoUsernameError::Message() const { return "No username known"; }

std::string BadUsernameError::Message() const { return "Bad username: '" + N + "'"; }

std::string BadEmailError::Message() const {
  if (Msg.empty()) return "Bad email";
  return "Bad email: " + Msg;
}

std::string BadInvitationCodeError::Message() const { return "bad invitation code"; }

oxbeam1::Status LoginRequiredError::ToStatus() const {
  return MakeStatus(StatusCode::SCLoginRequired, "LOGIN_REQUIRED", Context);
}

oxbeam1::Status ReloginRequiredError::ToStatus() const {
  return MakeStatus(StatusCode::SCReloginRequired, "SC_RELOGIN_REQUIRED", Message());
}

// The description repeats the text of Message() as a literal, so the two must be changed together.
oxbeam1::Status DeviceRequiredError::ToStatus() const {
  return MakeStatus(StatusCode::SCDeviceRequired, "SC_DEVICE_REQUIRED", "Login required");
}

oxbeam1::Status NoSessionError::ToStatus() const {
  return MakeStatus(StatusCode::SCNoSession, "NO_SESSION");
}

// Shares its code and name with LoggedInWrongUserError, so a receiver can tell them apart only by
// the description. That text is shorter than the message and leaves out the advice to log out.
oxbeam1::Status LoggedInError::ToStatus() const {
  return MakeStatus(StatusCode::SCAlreadyLoggedIn, "ALREADY_LOGGED_IN",
                    "Already logged in as a different user");
}

oxbeam1::Status LoggedInWrongUserError::ToStatus() const {
  return MakeStatus(StatusCode::SCAlreadyLoggedIn, "ALREADY_LOGGED_IN", Message());
}

oxbeam1::Status BadSessionError::ToStatus() const {
  return MakeStatus(StatusCode::SCBadSession, "BAD_SESSION", Desc);
}

// Sends the bare detail, without the prefix and full stop; it is empty if none was given.
oxbeam1::Status PassphraseError::ToStatus() const {
  return MakeStatus(StatusCode::SCBadLoginPassword, "BAD_LOGIN_PASSWORD", Msg);
}

// The fields repeat what the message contains, so that a receiver needn't parse the sentence.
oxbeam1::Status LoginStateTimeoutError::ToStatus() const {
  return MakeStatus(StatusCode::SCLoginStateTimeout, "LOGIN_STATE_TIMEOUT", Message(),
                    {{"ActiveRequest", ActiveRequest},
                     {"AttemptedRequest", AttemptedRequest},
                     {"Duration", Duration.String()}});
}

// Field values are strings, so the numbers are formatted first. An account not set up again
// exports r_version as "0"; the field isn't left out.
oxbeam1::Status AccountResetError::ToStatus() const {
  return MakeStatus(StatusCode::SCAccountReset, "ACCOUNT_RESET", Message(),
                    {{"e_uid", expected.Uid.String()},
                     {"e_version", base::Format("%d", expected.EldestSeqno)},
                     {"r_version", base::Format("%d", received)}});
}

// Uses the full message, so even an error without detail exports "Bad email" and not an empty
// description.
oxbeam1::Status BadEmailError::ToStatus() const {
  return MakeStatus(StatusCode::SCBadEmail, "SC_BAD_EMAIL", Message());
}

oxbeam1::Status BadInvitationCodeError::ToStatus() const {
  return MakeStatus(StatusCode::SCBadInvitationCode, "BAD_INVITATION_CODE");
}

}  // namespace libob
