// Login checks, user switching and the device-key login.
#include "libob/apiengine/post_auth.h"
#include "libob/env/user_config.h"
#include "libob/errors/device_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/loaduser/load_user.h"
#include "libob/login/login_steps.h"
#include "libob/login/login_ui.h"
#include "libob/obsig/link_builders.h"
#include "libob/obsig/proof_metadata.h"
#include "libob/secretstore/secret_store.h"
#include "libob/session/login_session.h"
#include "libob/session/session.h"
#include "libob/syncer/secret_syncer.h"
#include "libob/text/checkers.h"
#include "libob/users/uid.h"
#include "libob/util/trace.h"

namespace libob {

namespace {

// The authentication proof of a device-key login holds for a year.
constexpr int kAuthProofExpireIn = 31536000;

// Stands in for the secret store where the context has none.
class NoSecretStore : public SecretRetriever {
 public:
  base::Result<LKSecFullSecret> RetrieveSecret() override { return base::NewError("no secret store"); }
};

SecretKeyArg DeviceSigningKey(const std::shared_ptr<UserStandard>& me) {
  SecretKeyArg ska;
  ska.Me = me;
  ska.KeyType = SecretKeyType::kDeviceSigningKey;
  return ska;
}

base::Result<std::shared_ptr<GenericKey>> AsSecretStoreError(base::Result<std::shared_ptr<GenericKey>> key) {
  if (!key.ok()) return base::Error(SecretStoreError(key.error().Message()));
  return key;
}

}  // namespace

base::Result<loginAPIResult> loginResult(const PostAuthProofRes& res) {
  TARN_ASSIGN_OR_RETURN(oxbeam1::UID uid, UIDFromHex(res.UIDHex));
  return loginAPIResult{res.SessionID, res.CSRFToken, std::move(uid), res.Username, res.PPGen};
}

base::Result<bool> LoginSteps::checkLoggedIn(const std::string& username, bool force) {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ checkedLoggedIn()");
  bool loggedIn = false;
  base::Error err;
  TraceExit exit([&] { log.Debug("- checkedLoggedIn() -> %t, %s", loggedIn, ErrToOk(err)); });
  base::Result<bool> loaded = lctx_.LoggedInLoad();
  if (!loaded.ok()) {
    log.Debug("| Session failed to load");
    err = loaded.error();
    return err;
  }
  const std::optional<NormalizedUsername>& held = lctx_.LocalSession().GetUsername();
  const NormalizedUsername attempted = NewNormalizedUsername(username);
  if (*loaded && !attempted.IsNil() && held && !held->IsNil()) {
    const NormalizedUsername existing = NewNormalizedUsername(held->String());
    if (!existing.Eq(attempted)) {
      err = LoggedInWrongUserError(existing, attempted);
      return err;
    }
  }
  if (!force && *loaded) {
    log.Debug("| Our session token is still valid; we're logged in");
    loggedIn = true;
  }
  return loggedIn;
}

base::Error LoginSteps::switchUser(const std::string& username) {
  if (username.empty()) return {};
  if (!CheckUsername.F(username)) return base::NewError("invalid username provided to switchUser");
  logger::Logger& log = *G().GetLog();
  const NormalizedUsername name = NewNormalizedUsername(username);
  std::shared_ptr<ConfigWriter> writer = G().GetEnv().GetConfigWriter();
  if (writer == nullptr) return NoConfigWriterError();
  base::Error err = writer->SwitchUser(name);
  if (!err) {
    lctx_.EnsureUsername(name);
    log.Debug("| Successfully switched user to %s", username);
    return {};
  }
  if (base::isType<UserNotFoundError>(err)) {
    log.Debug("| No user %s found; clearing out config", username);
    return {};
  }
  log.Debug("| Can't switch user to %s: %s", username, err);
  return err;
}

base::Error LoginSteps::getEmailOrUsername(std::string& username, LoginUI* loginUI) {
  if (!username.empty()) return {};
  username = G().GetEnv().GetEmailOrUsername();
  if (!username.empty()) return {};
  if (loginUI != nullptr) {
    base::Result<std::string> asked = loginUI->GetEmailOrUsername(base::Context::Background(), 0);
    if (!asked.ok()) {
      username.clear();
      return asked.error();
    }
    username = *asked;
  }
  if (username.empty()) return NoUsernameError();
  TARN_RETURN_IF_ERROR(G().ConfigureConfig());
  return switchUser(username);
}

getSecretKeyFn LoginSteps::keyWithoutPrompt(LoginContext& lctx) {
  return [&lctx](Keyrings& keyrings, const std::shared_ptr<UserStandard>& me) {
    return keyrings.GetSecretKeyWithoutPrompt(&lctx, DeviceSigningKey(me));
  };
}

getSecretKeyFn LoginSteps::keyWithStoredSecret(GlobalContext& g, LoginContext& lctx) {
  return [&g, &lctx](Keyrings& keyrings, const std::shared_ptr<UserStandard>& me) {
    std::shared_ptr<SecretStore> store = NewSecretStore(g, me->GetNormalizedName());
    NoSecretStore none;
    SecretRetriever& retriever = store != nullptr ? static_cast<SecretRetriever&>(*store) : none;
    return AsSecretStoreError(keyrings.GetSecretKeyWithStoredSecret(&lctx, DeviceSigningKey(me), *me, retriever));
  };
}

getSecretKeyFn LoginSteps::keyWithPassphrase(GlobalContext& g, LoginContext& lctx, std::string passphrase,
                                             bool storeSecret) {
  return [&g, &lctx, passphrase = std::move(passphrase), storeSecret](Keyrings& keyrings,
                                                                      const std::shared_ptr<UserStandard>& me) {
    std::shared_ptr<SecretStore> store = storeSecret ? NewSecretStore(g, me->GetNormalizedName()) : nullptr;
    return AsSecretStoreError(keyrings.GetSecretKeyWithPassphrase(&lctx, me, passphrase, store.get()));
  };
}

base::Result<bool> LoginSteps::tryPubkeyLoginHelper(const std::string& username,
                                                    const getSecretKeyFn& getSecretKey) {
  logger::Logger& log = *G().GetLog();
  base::Error err = pubkeyLoginHelper(username, getSecretKey);
  if (!err) {
    log.Debug("| Pubkey login succeeded");
    return true;
  }
  if (base::isType<CanceledError>(err)) {
    log.Debug("| Canceled pubkey login, so cancel login");
    return err;
  }
  log.Debug("| Public key login failed, falling back: %s", err);
  return false;
}

base::Error LoginSteps::pubkeyLoginHelper(const std::string& username, const getSecretKeyFn& getSecretKey) {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ pubkeyLoginHelper()");
  base::Error err;
  TraceExit exit([&] {
    if (err) {
      if (base::Error cleared = lctx_.SecretSyncer().Clear()) log.Debug("| clearing the synced keys: %s", cleared);
    }
    log.Debug("- pubkeyLoginHelper() -> %s", ErrToOk(err));
  });
  const NormalizedUsername name = NewNormalizedUsername(username);
  base::Result<std::optional<UserConfig>> entry = G().GetEnv().GetConfig()->GetUserConfigForUsername(name);
  if (entry.ok() && !entry->has_value()) entry = base::Errorf("Didn't find a UserConfig for %s", name);
  if (!entry.ok()) {
    log.Debug("| No Userconfig for %s: %s", username, entry.error());
    err = entry.error();
    return err;
  }
  base::Result<std::shared_ptr<UserStandard>> me = loadUser(username);
  if (!me.ok()) {
    err = me.error();
    return err;
  }
  (void)lctx_.RunSecretSyncer((*me)->GetUID());  // a failed sync shows as no devices below
  if (!lctx_.SecretSyncer().HasDevices()) {
    log.Debug("| No synced devices, pubkey login impossible.");
    err = NoDeviceError("no synced devices during pubkey login");
    return err;
  }
  std::shared_ptr<Keyrings> keyrings = G().GetKeyrings();
  if (keyrings == nullptr) {
    err = base::NewError("no keyrings in this program");
    return err;
  }
  base::Result<std::shared_ptr<GenericKey>> key = getSecretKey(*keyrings, *me);
  if (!key.ok()) {
    err = key.error();
    return err;
  }
  err = pubkeyLoginWithKey(**me, *key);
  return err;
}

base::Error LoginSteps::pubkeyLoginWithKey(const UserStandard& me, const std::shared_ptr<GenericKey>& key) {
  TARN_RETURN_IF_ERROR(lctx_.LoadLoginSession(me.GetName()));
  TARN_ASSIGN_OR_RETURN(std::string session, LoginSession::SessionEncoded(lctx_.LoginSession()));
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper proof, AuthenticationProof(me, key, session, kAuthProofExpireIn));
  TARN_ASSIGN_OR_RETURN(SignedJSON sig, SignJSON(proof, *key));
  TARN_ASSIGN_OR_RETURN(PostAuthProofRes reply, PostAuthProof(G(), me.GetUID(), sig.sig, key->GetKID()));
  TARN_ASSIGN_OR_RETURN(loginAPIResult res, loginResult(reply));
  return saveLoginState(res, true);
}

base::Error LoginSteps::saveLoginState(const loginAPIResult& res, bool nilPPStreamOK) {
  lctx_.SetStreamGeneration(res.ppGen, nilPPStreamOK);
  const NormalizedUsername name = NewNormalizedUsername(res.username);
  return lctx_.SaveState(res.sessionID, res.csrfToken, name, res.uid, G().GetEnv().GetDeviceIDForUsername(name));
}

base::Result<std::shared_ptr<UserStandard>> LoginSteps::loadUser(const std::string& name) {
  if (loader_) return loader_(G(), lctx_, name);
  LoadUserRequest req;
  req.Name = name;
  req.login_context = &lctx_;
  auto [user, err] = LoadUser(G(), std::move(req));
  if (err) return err;
  if (user == nullptr) return base::Errorf("no user loaded for %s", name);
  return user;
}

}  // namespace libob
