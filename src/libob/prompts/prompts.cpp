/*
 * Fills in a passphrase prompt, shows it through the caller's UI and repeats it until a checker
 * accepts the answer. GetOxbeamPassphrase and GetSecret differ in the prompt text and in the store
 * flag they return; both go through GetPassphraseUntilCheckWithChecker, which wraps the checker
 * and hands over to the loop in GetPassphraseUntilCheck. An answer's rejection message travels
 * back to the user as the next prompt's retry label.
 */
#include "libob/prompts/prompts.h"

#include "base/format.h"
#include "libob/errors/prompt_errors.h"

namespace libob {

namespace {
// Counts prompts within one call of GetPassphraseUntilCheck; a caller that loops around it starts
// afresh each time.
constexpr int kMaxPassphraseAttempts = 10;
}  // namespace

base::Error CheckerWrapper::Check(GlobalContext&, std::string_view passphrase) const {
  // A Checker without a function rejects every passphrase, with its hint as the message.
  if (checker_.F != nullptr && checker_.F(passphrase)) return {};
  return base::NewError(checker_.Hint);
}

// Window title, prompt, type, username and retry label are left for the caller to fill in.
oxbeam1::GUIEntryArg DefaultPassphraseArg() {
  oxbeam1::GUIEntryArg arg;
  arg.SubmitLabel = "Submit";
  arg.CancelLabel = "Cancel";
  arg.Features.ShowTyping.Allow = true;
  arg.Features.ShowTyping.DefaultValue = false;
  arg.Features.ShowTyping.Readonly = true;
  arg.Features.ShowTyping.Label = "Show typing";
  return arg;
}

base::Result<oxbeam1::GetPassphraseRes> GetOxbeamPassphrase(GlobalContext& g, SecretUI& ui,
                                                            const std::string& username,
                                                            const std::string& retryMsg) {
  oxbeam1::GUIEntryArg arg = DefaultPassphraseArg();
  arg.WindowTitle = "Oxbeam passphrase";
  arg.Type = oxbeam1::PassphraseType::PASS_PHRASE;
  arg.Username = username;
  // The minimum length is just shown here. Acceptance rests with CheckPassphraseSimple, which lets
  // shorter answers through.
  arg.Prompt = base::Format("Please enter the Oxbeam passphrase for %s (%d+ characters)", username,
                            kMinPassphraseLength);
  arg.RetryLabel = retryMsg;
  uiPrompter prompter(ui);
  TARN_ASSIGN_OR_RETURN(oxbeam1::GetPassphraseRes res,
                        GetPassphraseUntilCheckWithChecker(g, std::move(arg), prompter, &CheckPassphraseSimple));
  // Replaces whatever the UI answered for this flag.
  res.StoreSecret = true;
  return res;
}

base::Result<oxbeam1::GetPassphraseRes> GetSecret(GlobalContext& g, SecretUI& ui, const std::string& title,
                                                  const std::string& prompt, const std::string& retryMsg,
                                                  bool allowSecretStore) {
  oxbeam1::GUIEntryArg arg = DefaultPassphraseArg();
  arg.WindowTitle = title;
  arg.Prompt = prompt;
  arg.RetryLabel = retryMsg;
  arg.Type = oxbeam1::PassphraseType::PASS_PHRASE;
  uiPrompter prompter(ui);
  TARN_ASSIGN_OR_RETURN(oxbeam1::GetPassphraseRes res,
                        GetPassphraseUntilCheckWithChecker(g, std::move(arg), prompter, &CheckPassphraseSimple));
  // The caller's setting wins over the UI's answer, in both directions.
  res.StoreSecret = allowSecretStore;
  return res;
}

base::Result<oxbeam1::GetPassphraseRes> GetPassphraseUntilCheckWithChecker(GlobalContext& g,
                                                                           oxbeam1::GUIEntryArg arg,
                                                                           PassphrasePrompter& prompter,
                                                                           const Checker* checker) {
  // Refused here because the loop below takes a null checker as leave to accept the first answer.
  if (checker == nullptr) return base::NewError("nil passphrase checker");
  // Holds a reference to the caller's checker, which is enough as the wrapper lives just for this
  // call.
  CheckerWrapper wrapped(*checker);
  return GetPassphraseUntilCheck(g, std::move(arg), prompter, &wrapped);
}

base::Result<oxbeam1::GetPassphraseRes> GetPassphraseUntilCheck(GlobalContext& g, oxbeam1::GUIEntryArg arg,
                                                                PassphrasePrompter& prompter,
                                                                const PassphraseChecker* checker) {
  for (int attempt = 0; attempt < kMaxPassphraseAttempts; ++attempt) {
    TARN_ASSIGN_OR_RETURN(oxbeam1::GetPassphraseRes res, prompter.Prompt(arg));
    if (checker == nullptr) return res;
    base::Error err = checker->Check(g, res.Passphrase);
    if (!err) return res;
    // Overwrites the caller's own retry text, so that text is seen on the first prompt alone. The
    // argument was passed by value, so the caller's copy keeps it.
    arg.RetryLabel = err.Message();
  }
  return RetryExhaustedError();
}

}  // namespace libob
