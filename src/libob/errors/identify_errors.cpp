/*
 * Builds the texts and statuses for identifying and following users, resolving assertions and
 * reaching web hosts. Member strings often go into the status separately, as description or named
 * fields, while Message merges them into a sentence. The formatter comes in through this file's
 * own header, which needs it for a template.
 */
#include "libob/errors/identify_errors.h"

#include "libob/errors/join.h"

namespace libob {

using oxbeam1::StatusCode;

std::string IdentifyTimeoutError::Message() const { return "Identification expired."; }

std::string IdentifyDidNotCompleteError::Message() const {
  return "Identification did not complete.";
}

std::string IdentifyFailedError::Message() const {
  return base::Format("For user %q: %s", Assertion, Reason);
}

std::string IdentifySummaryError::Message() const {
  // Problems "a" and "b" are shown as "a; b" after the quoted username.
  return base::Format("failed to identify %q: %s", username, JoinTexts(problems, "; "));
}

std::pair<chat1::OutboxErrorType, bool> IdentifySummaryError::IsImmediateFail() const {
  // The answer is constant: it does not look at the username or the problems, so even an empty
  // list is an immediate failure.
  return {chat1::OutboxErrorType::IDENTIFY, true};
}

std::string TrackBrokenError::Message() const { return "track of user was broken"; }

std::string TrackingBrokeError::Message() const { return "Following broke"; }

std::string ResolutionError::Message() const {
  return base::Format("In resolving '%s': %s", Input, Msg);
}

std::string UserNotFoundError::Message() const {
  // Each optional part brings its own leading space, so leaving it out makes no double gap. A nil
  // UID with Msg "gone" gives "User wasn't found (gone)"; with both unset the text is "User wasn't
  // found".
  const std::string uid = UID.IsNil() ? "" : " " + UID.String();
  const std::string msg = Msg.empty() ? "" : " (" + Msg + ")";
  return base::Format("User%s wasn't found%s", uid, msg);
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

oxbeam1::Status IdentifyTimeoutError::ToStatus() const {
  return MakeStatus(StatusCode::SCIdentificationExpired, "IDENTIFICATION_EXPIRED", Message());
}

oxbeam1::Status IdentifyDidNotCompleteError::ToStatus() const {
  return MakeStatus(StatusCode::SCMissingResult, "SC_MISSING_RESULT", Message());
}

oxbeam1::Status IdentifyFailedError::ToStatus() const {
  // The description is Reason alone; the assertion goes into a field instead of the quoted prefix
  // used by Message.
  return MakeStatus(StatusCode::SCIdentifyFailed, "SC_IDENTIFY_FAILED", Reason,
                    {{"assertion", Assertion}});
}

oxbeam1::Status IdentifySummaryError::ToStatus() const {
  oxbeam1::Status status =
      MakeStatus(StatusCode::SCIdentifySummaryError, "SC_IDENTIFY_SUMMARY_ERROR", Message());
  AddField(status, "username", username.String());
  // Numbers the keys from zero to keep them distinct and in order: two problems become problem_0
  // and problem_1 after the username field. With no problems, just the username is added.
  for (size_t i = 0; i < problems.size(); ++i) {
    AddField(status, base::Format("problem_%d", i), problems[i]);
  }
  return status;
}

oxbeam1::Status TrackingBrokeError::ToStatus() const {
  // Sends no description, so the text "Following broke" stays on this side.
  return MakeStatus(StatusCode::SCTrackingBroke, "SC_TRACKING_BROKE");
}

oxbeam1::Status ProfileNotPublicError::ToStatus() const {
  return MakeStatus(StatusCode::SCProfileNotPublic, "SC_PROFILE_NOT_PUBLIC", msg);
}

oxbeam1::Status ResolutionError::ToStatus() const {
  return MakeStatus(StatusCode::SCResolutionFailed, "SC_RESOLUTION_FAILED", Msg,
                    {{"input", Input}});
}

oxbeam1::Status SelfNotFoundError::ToStatus() const {
  return MakeStatus(StatusCode::SCSelfNotFound, "SELF_NOT_FOUND", msg);
}

}  // namespace libob
