// Asking the user for the account passphrase or another secret through the
// caller's user interface, again and again until the answer passes a check,
// at most ten times.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "libob/text/checkers.h"
#include "protocol/oxbeam1/ui.h"

namespace libob {

class GlobalContext;

// The caller's user interface for secrets. `terminal` may be none.
class SecretUI {
 public:
  virtual ~SecretUI() = default;
  virtual base::Result<oxbeam1::GetPassphraseRes> GetPassphrase(const oxbeam1::GUIEntryArg& arg,
                                                                const oxbeam1::SecretEntryArg* terminal) = 0;
};

class PassphrasePrompter {
 public:
  virtual ~PassphrasePrompter() = default;
  virtual base::Result<oxbeam1::GetPassphraseRes> Prompt(const oxbeam1::GUIEntryArg& arg) = 0;
};

// Asks a SecretUI with no terminal prompt.
class uiPrompter : public PassphrasePrompter {
 public:
  explicit uiPrompter(SecretUI& ui) : ui_(ui) {}
  base::Result<oxbeam1::GetPassphraseRes> Prompt(const oxbeam1::GUIEntryArg& arg) override {
    return ui_.GetPassphrase(arg, nullptr);
  }

 private:
  SecretUI& ui_;
};

class PassphraseChecker {
 public:
  virtual ~PassphraseChecker() = default;
  // No error when the passphrase is acceptable.
  virtual base::Error Check(GlobalContext& g, std::string_view passphrase) const = 0;
};

// A Checker as a PassphraseChecker: its hint is the error.
class CheckerWrapper : public PassphraseChecker {
 public:
  explicit CheckerWrapper(const Checker& checker) : checker_(checker) {}
  base::Error Check(GlobalContext& g, std::string_view passphrase) const override;

 private:
  const Checker& checker_;
};

// The defaults every prompt starts from.
oxbeam1::GUIEntryArg DefaultPassphraseArg();

// The account passphrase; the answer's storeSecret is always true.
base::Result<oxbeam1::GetPassphraseRes> GetOxbeamPassphrase(GlobalContext& g, SecretUI& ui,
                                                            const std::string& username,
                                                            const std::string& retryMsg);
// Another secret; the answer's storeSecret is `allowSecretStore`.
base::Result<oxbeam1::GetPassphraseRes> GetSecret(GlobalContext& g, SecretUI& ui, const std::string& title,
                                                  const std::string& prompt, const std::string& retryMsg,
                                                  bool allowSecretStore);

// `checker` may be none: "nil passphrase checker".
base::Result<oxbeam1::GetPassphraseRes> GetPassphraseUntilCheckWithChecker(GlobalContext& g,
                                                                           oxbeam1::GUIEntryArg arg,
                                                                           PassphrasePrompter& prompter,
                                                                           const Checker* checker);
// `checker` may be none: the first answer is taken. RetryExhaustedError
// after ten rejected answers; an error of the prompt ends it at once.
base::Result<oxbeam1::GetPassphraseRes> GetPassphraseUntilCheck(GlobalContext& g, oxbeam1::GUIEntryArg arg,
                                                                PassphrasePrompter& prompter,
                                                                const PassphraseChecker* checker);

}  // namespace libob
