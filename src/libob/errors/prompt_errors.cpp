#include "libob/errors/prompt_errors.h"

#include "base/format.h"

namespace libob {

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

}  // namespace libob
