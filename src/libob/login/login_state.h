// The login state's request loop: one thread of its own, started by
// NewLoginState, owns the Account and runs every login request and account
// request on it, one at a time, and cleans it every 60 seconds on the
// context's clock. Callers block until the loop has run their request; an
// account request the loop does not take within the hand-over time-out is
// dropped and fails with LoginStateTimeoutError.
//
// Once the loop has stopped, login requests fail at once and account
// requests give their time-out error (empty active request) at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/duration.h"
#include "libob/globals/components.h"

namespace libob {

class GenericKey;
class GlobalContext;
class LoginContext;
class LoginSteps;
class LoginUI;
class SecretUI;
class UserStandard;

using LoginHandler = std::function<base::Error(LoginContext&)>;
using AccountHandler = std::function<void(libob::Account&)>;

// Loads a user by name for a login; the full user loader when empty.
using LoginUserLoader = std::function<base::Result<std::shared_ptr<UserStandard>>(
    GlobalContext& g, LoginContext& lctx, const std::string& name)>;

struct LoginStateOptions {
  // Stretched by CITimeMultiplier; counted on the real clock.
  base::Duration hand_off_timeout = base::kSecond * 5;
  LoginUserLoader load_user;
};

// A usable API session.
struct APIServerSessionStatus {
  NormalizedUsername Username;
  oxbeam1::UID UID;
  std::string SessionToken;
};

class RequestLoopLoginState : public LoginState {
 public:
  ~RequestLoopLoginState() override = default;
  // Runs `f` as a login request, then `after` (may be empty) when `f`
  // succeeded; the request's error.
  virtual base::Error loginHandle(const LoginHandler& f, const LoginHandler& after, std::string_view name) = 0;
  // Runs `f` on the account; no error, or the time-out error.
  virtual base::Error acctHandle(const AccountHandler& f, std::string_view name) = 0;
  base::Error ExternalFunc(const LoginHandler& f, std::string_view name) { return loginHandle(f, nullptr, name); }
  // The description of the request the loop is running; empty between requests.
  virtual std::string ActiveRequest() const = 0;
  virtual GlobalContext& G() const = 0;
  // The steps of a login flow on `lctx`, which runs on the loop.
  virtual LoginSteps Steps(LoginContext& lctx) const = 0;

  // Login entry points (entry_points.cpp): each runs one login request;
  // `after` (may be empty) runs on the loop when the login succeeded, and
  // its error is the result.
  // Device key without prompting, else passphrase prompts; an empty name is
  // the configured user's or the login UI's (may be none).
  base::Error LoginWithPrompt(const std::string& username, LoginUI* loginUI, SecretUI* secretUI,
                              const LoginHandler& after = nullptr);
  base::Error LoginWithStoredSecret(const NormalizedUsername& username) override;
  base::Error LoginWithStoredSecret(const std::string& username, const LoginHandler& after);
  // Stores the secret only through the device-key attempt.
  base::Error LoginWithPassphrase(const std::string& username, const std::string& passphrase, bool storeSecret,
                                  const LoginHandler& after = nullptr);
  base::Error LoginWithKey(const std::shared_ptr<UserStandard>& user, const std::shared_ptr<GenericKey>& key,
                           const LoginHandler& after = nullptr);
  base::Error VerifyEmailAddress(const std::string& email, SecretUI* secretUI, const LoginHandler& after = nullptr);
  base::Error ResetAccount(const std::string& username);
  // The session, after a stored-secret login when it is not valid.
  base::Result<APIServerSessionStatus> APIServerSession(bool force);

  // Passphrase streams (passphrase_streams.cpp): each hands out a copy of
  // the cached stream, or gets one checked by the server through a login.
  base::Result<std::shared_ptr<libob::PassphraseStream>> GetPassphraseStream(SecretUI* secretUI);
  base::Result<std::shared_ptr<libob::PassphraseStream>> GetPassphraseStreamForUser(SecretUI* secretUI,
                                                                                    const std::string& username);
  // A cached stream wins over the passphrase given.
  base::Result<std::shared_ptr<libob::PassphraseStream>> GetPassphraseStreamWithPassphrase(
      const std::string& passphrase);
  // The cached stream, else one from the stored secret (no login), else the prompt.
  base::Result<std::shared_ptr<libob::PassphraseStream>> GetPassphraseStreamStored(SecretUI* secretUI);
  base::Result<std::pair<std::shared_ptr<Morwick>, int64_t>> GetVerifiedMorwick(SecretUI* secretUI);
  // Drops the cached stream first; the new one, none after a failed login.
  base::Result<std::shared_ptr<libob::PassphraseStream>> VerifyPlaintextPassphrase(const std::string& passphrase);

 private:
  base::Error verifyPassphraseWithServer(SecretUI* secretUI);
  base::Result<std::shared_ptr<libob::PassphraseStream>> streamFromStoredSecret();
  base::Result<std::shared_ptr<libob::PassphraseStream>> streamAfterLogin(const LoginHandler& login,
                                                                          std::string_view name);
};

std::shared_ptr<RequestLoopLoginState> NewLoginState(GlobalContext& g, LoginStateOptions options = {});

// The context's login state: this one, with the default options.
std::shared_ptr<LoginState> NewContextLoginState(GlobalContext& g);

}  // namespace libob
