/*
 * Composes the prompt once, then alternates between GetSecret and the unlocker until a key comes
 * out, an error other than a bad passphrase occurs or the tries run out.
 */
#include "libob/prompts/key_unlocker.h"

#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/prompts/prompts.h"

namespace libob {

base::Result<std::shared_ptr<GenericKey>> KeyUnlocker::Run() const {
  if (ui == nullptr) return base::Error(std::make_shared<NoUIError>("secret"));
  std::string desc = "Please enter your " + which + " passphrase to unlock the secret key for:\n" + keyDesc + "\n";
  if (!reason.empty()) desc += "\nReason: " + reason;
  const std::string title = "Your " + which + " passphrase";
  std::string retry;
  // With tries = 3 the attempts are 0, 1 and 2.
  for (int attempt = 0; tries <= 0 || attempt < tries; ++attempt) {
    // A failed prompt ends the loop here. One GetSecret call may show several prompts, since
    // answers its own check refuses do not reach the unlocker or count as tries.
    TARN_ASSIGN_OR_RETURN(oxbeam1::GetPassphraseRes res, GetSecret(*g, *ui, title, desc, retry, useSecretStore));
    base::Result<std::shared_ptr<GenericKey>> key = unlocker(res.Passphrase, res.StoreSecret);
    if (key.ok()) return key;
    if (!base::isType<PassphraseError>(key.error())) return key.error();
    retry = "Failed to unlock key; bad passphrase";
  }
  return base::NewError("Too many failures; giving up");
}

}  // namespace libob
