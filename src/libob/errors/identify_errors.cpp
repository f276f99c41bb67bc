#include "libob/errors/identify_errors.h"

#include "libob/errors/join.h"

namespace libob {

std::string IdentifyTimeoutError::Message() const { return "Identification expired."; }

std::string IdentifyDidNotCompleteError::Message() const {
  return "Identification did not complete.";
}

std::string IdentifyFailedError::Message() const {
  return base::Format("For user %q: %s", Assertion, Reason);
}

std::string IdentifySummaryError::Message() const {
  return base::Format("failed to identify %q: %s", username, JoinTexts(problems, "; "));
}

std::string TrackBrokenError::Message() const { return "track of user was broken"; }

std::string TrackingBrokeError::Message() const { return "Following broke"; }

std::string ResolutionError::Message() const {
  return base::Format("In resolving '%s': %s", Input, Msg);
}

std::string NoUIDError::Message() const { return "No UID given but one was expected"; }

std::string UIDMismatchError::Message() const {
  return base::Format("UID mismatch error: %s", Msg);
}

std::string InsufficientKarmaError::Message() const { return "Bad karma"; }

std::string WaitForItError::Message() const { return "It is advised you 'wait for it'"; }

std::string InvalidHostnameError::Message() const { return "Invalid hostname: " + h; }

std::string WebUnreachableError::Message() const {
  return "Host " + h + " is down; tried both HTTPS and HTTP protocols";
}

}  // namespace libob
