// SecretKeyrings: the client library's Keyrings. It keeps no state: unlocked
// device keys live in the active device, unlocked secrets in their bundles,
// the passphrase stream in the account's cache. Callable from any task; its
// account steps run on the given login context or as login-state requests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/keyrings/secret_keys.h"

namespace libob {

class SecretKeyrings : public Keyrings, public Contextified {
 public:
  explicit SecretKeyrings(GlobalContext* g) : Contextified(g) {}

  base::Result<std::shared_ptr<SKB>> GetSecretKeyLocked(LoginContext* lctx, const SecretKeyArg& ska) override;
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPrompt(const SecretKeyPromptArg& arg) override;
  base::Result<std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>> GetSecretKeyAndSKBWithPrompt(
      const SecretKeyPromptArg& arg) override;
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithoutPrompt(LoginContext* lctx,
                                                                      const SecretKeyArg& ska) override;
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithStoredSecret(LoginContext* lctx, const SecretKeyArg& ska,
                                                                         const User& me,
                                                                         SecretRetriever& retriever) override;
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPassphrase(LoginContext* lctx, std::shared_ptr<User> me,
                                                                       const std::string& passphrase,
                                                                       SecretStorer* storer) override;

 private:
  std::shared_ptr<GenericKey> cachedSecretKey(LoginContext* lctx, const SecretKeyArg& ska);
  void setCachedSecretKey(LoginContext* lctx, const SecretKeyArg& ska, std::shared_ptr<GenericKey> key);
  base::Result<std::shared_ptr<SKB>> syncedSecretKey(LoginContext* lctx, const User& me);
};

// The context's Keyrings: SecretKeyrings.
std::shared_ptr<Keyrings> NewKeyrings(GlobalContext& g);
// The keyring file and the bundle decoder of this code.
KeyringFunctions SKBKeyringFunctions();

}  // namespace libob
