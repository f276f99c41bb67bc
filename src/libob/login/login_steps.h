// The steps every login flow of the login state is made of: whether the
// account is logged in already, switching the configuration's current user,
// finding the name to log in with, the device-key login and the passphrase
// login with the server. Each runs on the login state's request loop with
// the account as its login context, and touches the account only through it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/globals/login_context.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/login/login_state.h"

namespace libob {

class GenericKey;
class Keyrings;
class LoginUI;
class PDPKALoginPackage;
class SecretUI;
class UserStandard;
struct PostAuthProofRes;

// What a successful login gives before it is saved.
struct loginAPIResult {
  std::string sessionID;
  std::string csrfToken;
  oxbeam1::UID uid;
  std::string username;
  PassphraseGeneration ppGen = 0;
};

// The reply of the authentication-proof post as a login; its UID must parse.
base::Result<loginAPIResult> loginResult(const PostAuthProofRes& res);

// A key source: the user's device signing key, unlocked.
using getSecretKeyFn =
    std::function<base::Result<std::shared_ptr<GenericKey>>(Keyrings& keyrings, const std::shared_ptr<UserStandard>& me)>;

class LoginSteps : public Contextified {
 public:
  LoginSteps(GlobalContext& g, LoginContext& lctx, LoginUserLoader loader = nullptr)
      : Contextified(&g), lctx_(lctx), loader_(std::move(loader)) {}

  // Checks and user switching.
  // Whether the account is logged in as `username` (any user when empty);
  // never with `force`. LoggedInWrongUserError when it is another user.
  base::Result<bool> checkLoggedIn(const std::string& username, bool force);
  // Makes the name the configuration's current user; an unknown user leaves none.
  base::Error switchUser(const std::string& username);
  // Fills an empty name from the configuration, else from the login UI (may
  // be none); NoUsernameError when neither gives one.
  base::Error getEmailOrUsername(std::string& username, LoginUI* loginUI);

  // The device-key login.
  // The key sources of the prompt, stored-secret and passphrase logins.
  static getSecretKeyFn keyWithoutPrompt(LoginContext& lctx);
  static getSecretKeyFn keyWithStoredSecret(GlobalContext& g, LoginContext& lctx);
  static getSecretKeyFn keyWithPassphrase(GlobalContext& g, LoginContext& lctx, std::string passphrase,
                                          bool storeSecret);
  // Logged in or not; an error only for a cancellation, so that a flow can
  // fall back to the passphrase otherwise.
  base::Result<bool> tryPubkeyLoginHelper(const std::string& username, const getSecretKeyFn& getSecretKey);
  // A failure drops the synced keys.
  base::Error pubkeyLoginHelper(const std::string& username, const getSecretKeyFn& getSecretKey);
  base::Error pubkeyLoginWithKey(const UserStandard& me, const std::shared_ptr<GenericKey>& key);
  base::Error saveLoginState(const loginAPIResult& res, bool nilPPStreamOK);

  // The passphrase login. `passphrase` may be empty and `secretUI` none.
  base::Error passphraseLogin(const std::string& username, const std::string& passphrase, SecretUI* secretUI,
                              const std::string& retryMsg);
  // Whether the user asked to store the secret.
  base::Result<bool> stretchPassphraseIfNecessary(const std::string& username, const std::string& passphrase,
                                                  SecretUI* secretUI, const std::string& retryMsg);
  // For the login context's UID when `username` is empty.
  base::Result<PDPKALoginPackage> ComputeLoginPackage(const std::string& username);
  base::Result<loginAPIResult> postLoginToServer(const std::string& username, const PDPKALoginPackage& lp);
  base::Error doStoreSecret(const NormalizedUsername& username, const loginAPIResult& res);
  // Up to three passphrase logins, asking again after each bad passphrase.
  base::Error tryPassphrasePromptLogin(const std::string& username, SecretUI* secretUI);
  // Authorises the account reset with a fresh login package.
  base::Error resetAccount(const std::string& username);

  // The flows of the login entry points.
  base::Error loginWithPromptHelper(std::string username, LoginUI* loginUI, SecretUI* secretUI, bool force);
  base::Error loginWithStoredSecret(const std::string& username);
  base::Error loginWithPassphrase(const std::string& username, const std::string& passphrase, bool storeSecret);
  base::Error loginWithKey(const std::shared_ptr<UserStandard>& user, const std::shared_ptr<GenericKey>& key);

 private:
  base::Result<std::shared_ptr<UserStandard>> loadUser(const std::string& name);

  LoginContext& lctx_;
  LoginUserLoader loader_;
};

}  // namespace libob
