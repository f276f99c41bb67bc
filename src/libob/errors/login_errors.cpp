#include "libob/errors/login_errors.h"

#include "base/format.h"

namespace libob {

std::string LoginRequiredError::Message() const {
  if (Context.empty()) return "Login required";
  return base::Format("%s: %s", "Login required", Context);
}

std::string ReloginRequiredError::Message() const {
  return "Login required due to an unexpected error since your previous login";
}

std::string DeviceRequiredError::Message() const { return "Login required"; }

std::string NoSessionError::Message() const { return "no current session"; }

std::string LoggedInError::Message() const {
  return "You are already logged in as a different user; try logout first";
}

std::string LoggedInWrongUserError::Message() const {
  return base::Format("Logged in as %q, attempting to log in as %q:  try logout first",
                      ExistingName, AttemptedName);
}

std::string BadSessionError::Message() const { return base::Format("bad session: %s", Desc); }

std::string PassphraseError::Message() const {
  if (Msg.empty()) return "Bad passphrase";
  return "Bad passphrase: " + Msg + ".";
}

std::string LoginStateTimeoutError::Message() const {
  return base::Format(
      "LoginState request timeout - attempted: %s, active request: %s, duration: %s",
      AttemptedRequest, ActiveRequest, Duration.String());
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

}  // namespace libob
