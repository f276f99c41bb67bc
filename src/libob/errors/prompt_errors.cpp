/*
 * Builds the texts and protocol statuses of the prompt and user interface errors from fixed
 * strings and the fields of each object. Message() is meant for reading and ToStatus() for export,
 * and the two need not use the same words.
 */
#include "libob/errors/prompt_errors.h"

#include "base/format.h"

namespace libob {

using oxbeam1::StatusCode;

std::string InputCanceledError::Message() const { return "Input canceled"; }

std::string SkipSecretPromptError::Message() const {
  return "Skipping secret prompt due to recent user cancel of secret prompt";
}

std::string RetryExhaustedError::Message() const { return "Prompt attempts exhausted."; }

std::string SecretStoreError::Message() const { return "Secret store error: " + Msg; }

std::string NoUIError::Message() const { return base::Format("no %s-UI was available", Which); }

std::string UIDelegationUnavailableError::Message() const {
  return "This process does not support UI delegation";
}

// M serves unchanged as both message and description, so an empty M leaves both empty.
oxbeam1::Status CanceledError::ToStatus() const {
  return MakeStatus(StatusCode::SCCanceled, "CANCELED", M);
}

oxbeam1::Status InputCanceledError::ToStatus() const {
  return MakeStatus(StatusCode::SCInputCanceled, "CANCELED", "Input canceled");
}

// Uses the same code and name as InputCanceledError, so a receiver that handles a canceled input
// handles this too; only the description differs, and it is shorter than Message().
oxbeam1::Status SkipSecretPromptError::ToStatus() const {
  return MakeStatus(StatusCode::SCInputCanceled, "CANCELED",
                    "Input canceled due to skip secret prompt");
}

// Exports the bare Which: "secret" is the description, while the message reads "no secret-UI was
// available".
oxbeam1::Status NoUIError::ToStatus() const {
  return MakeStatus(StatusCode::SCNoUI, "SC_NO_UI", Which);
}

oxbeam1::Status UIDelegationUnavailableError::ToStatus() const {
  return MakeStatus(StatusCode::SCNoUIDelegation, "SC_UI_DELEGATION_UNAVAILABLE", Message());
}

}  // namespace libob
