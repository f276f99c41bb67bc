// The login entry points of the login state and the flows they run.
#include "libob/errors/login_errors.h"
#include "libob/loaduser/user_standard.h"
#include "libob/login/login_state.h"
#include "libob/login/login_steps.h"
#include "libob/session/session.h"
#include "libob/util/trace.h"

namespace libob {

base::Error LoginSteps::loginWithPromptHelper(std::string username, LoginUI* loginUI, SecretUI* secretUI,
                                              bool force) {
  TARN_ASSIGN_OR_RETURN(bool loggedIn, checkLoggedIn(username, force));
  if (loggedIn) return {};
  TARN_RETURN_IF_ERROR(switchUser(username));
  TARN_RETURN_IF_ERROR(getEmailOrUsername(username, loginUI));
  if (!force) {
    TARN_ASSIGN_OR_RETURN(bool done, tryPubkeyLoginHelper(username, keyWithoutPrompt(lctx_)));
    if (done) return {};
  }
  return tryPassphrasePromptLogin(username, secretUI);
}

base::Error LoginSteps::loginWithStoredSecret(const std::string& username) {
  TARN_ASSIGN_OR_RETURN(bool loggedIn, checkLoggedIn(username, false));
  if (loggedIn) return {};
  TARN_RETURN_IF_ERROR(switchUser(username));
  return pubkeyLoginHelper(username, keyWithStoredSecret(G(), lctx_));
}

base::Error LoginSteps::loginWithPassphrase(const std::string& username, const std::string& passphrase,
                                            bool storeSecret) {
  TARN_ASSIGN_OR_RETURN(bool loggedIn, checkLoggedIn(username, false));
  if (loggedIn) return {};
  TARN_RETURN_IF_ERROR(switchUser(username));
  TARN_ASSIGN_OR_RETURN(bool done,
                        tryPubkeyLoginHelper(username, keyWithPassphrase(G(), lctx_, passphrase, storeSecret)));
  if (done) return {};
  return passphraseLogin(username, passphrase, nullptr, "");
}

base::Error LoginSteps::loginWithKey(const std::shared_ptr<UserStandard>& user,
                                     const std::shared_ptr<GenericKey>& key) {
  TARN_ASSIGN_OR_RETURN(bool loggedIn, checkLoggedIn(user->GetName(), false));
  if (loggedIn) return {};
  TARN_RETURN_IF_ERROR(switchUser(user->GetName()));
  return pubkeyLoginWithKey(*user, key);
}

namespace {

// One login entry point's start and end lines around its request.
base::Error Traced(GlobalContext& g, std::string_view entry, const std::string& username,
                   const std::function<base::Error()>& run) {
  logger::Logger& log = *g.GetLog();
  log.Debug("+ %s(%s) called", entry, username);
  base::Error err = run();
  log.Debug("- %s -> %s", entry, ErrToOk(err));
  return err;
}

}  // namespace

base::Error RequestLoopLoginState::LoginWithPrompt(const std::string& username, LoginUI* loginUI,
                                                   SecretUI* secretUI, const LoginHandler& after) {
  return Traced(G(), "LoginWithPrompt", username, [&] {
    return loginHandle(
        [&](LoginContext& lctx) { return Steps(lctx).loginWithPromptHelper(username, loginUI, secretUI, false); },
        after, "loginWithPromptHelper");
  });
}

base::Error RequestLoopLoginState::LoginWithStoredSecret(const NormalizedUsername& username) {
  return LoginWithStoredSecret(username.String(), nullptr);
}

base::Error RequestLoopLoginState::LoginWithStoredSecret(const std::string& username, const LoginHandler& after) {
  return Traced(G(), "LoginWithStoredSecret", username, [&] {
    return loginHandle([&](LoginContext& lctx) { return Steps(lctx).loginWithStoredSecret(username); }, after,
                       "loginWithStoredSecret");
  });
}

base::Error RequestLoopLoginState::LoginWithPassphrase(const std::string& username, const std::string& passphrase,
                                                       bool storeSecret, const LoginHandler& after) {
  return Traced(G(), "LoginWithPassphrase", username, [&] {
    return loginHandle(
        [&](LoginContext& lctx) { return Steps(lctx).loginWithPassphrase(username, passphrase, storeSecret); },
        after, "loginWithPassphrase");
  });
}

base::Error RequestLoopLoginState::LoginWithKey(const std::shared_ptr<UserStandard>& user,
                                                const std::shared_ptr<GenericKey>& key, const LoginHandler& after) {
  return Traced(G(), "LoginWithKey", user->GetName(), [&] {
    return loginHandle([&](LoginContext& lctx) { return Steps(lctx).loginWithKey(user, key); }, after,
                       "loginWithKey");
  });
}

base::Error RequestLoopLoginState::VerifyEmailAddress(const std::string& email, SecretUI* secretUI,
                                                      const LoginHandler& after) {
  base::Error err;
  auto trace = G().Trace("VerifyEmailAddress", &err);
  err = loginHandle([&](LoginContext& lctx) { return Steps(lctx).tryPassphrasePromptLogin(email, secretUI); },
                    after, "loginWithPassphrase");
  return err;
}

base::Error RequestLoopLoginState::ResetAccount(const std::string& username) {
  return loginHandle([&](LoginContext& lctx) { return Steps(lctx).resetAccount(username); }, nullptr,
                     "ResetAccount");
}

base::Result<APIServerSessionStatus> RequestLoopLoginState::APIServerSession(bool force) {
  std::shared_ptr<ActiveDevice> device = G().GetActiveDevice();
  if (device == nullptr || !device->Valid()) return base::Error(LoginRequiredError());
  TARN_ASSIGN_OR_RETURN(bool valid, SessionLoadAndCheck(force));
  if (!valid) TARN_RETURN_IF_ERROR(LoginWithStoredSecret(G().GetEnv().GetUsername().String(), nullptr));
  std::optional<APIServerSessionStatus> status;
  TARN_RETURN_IF_ERROR(LocalSession(
      [&status](libob::Session& s) {
        if (!s.IsValid()) return;
        status = APIServerSessionStatus{s.GetUsername().value_or(NormalizedUsername()), s.GetUID(), s.GetToken()};
      },
      "APIServerSession"));
  if (!status) return base::Error(NoSessionError());
  if (status->UID != device->UID()) return base::NewError("uid mismatch between session and ActiveDevice");
  if (status->Username.IsNil()) return base::NewError("no username in session");
  return *status;
}

}  // namespace libob
