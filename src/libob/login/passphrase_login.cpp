// The passphrase login with the server: the passphrase stretched with the
// user's salt, two proofs of keys derived from it bound to a fresh login
// session, the session the server answers with, and optionally the stored
// secret.
#include "libob/api/api.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/stream_cache.h"
#include "libob/login/login_steps.h"
#include "libob/pdpka/pdpka.h"
#include "libob/prompts/prompts.h"
#include "libob/secretstore/secret_store.h"
#include "libob/session/login_session.h"
#include "libob/session/session.h"
#include "libob/skb/repairman.h"
#include "libob/tables/version.h"
#include "libob/users/uid.h"
#include "libob/util/trace.h"

namespace libob {

namespace {

constexpr int kBadPassphraseStatus = 204;
constexpr int kNotFoundStatus = 203;
constexpr int kPassphraseAttempts = 3;

std::shared_ptr<PassphraseStream> StreamCopy(LoginContext& lctx) {
  return PassphraseStreamCache::PassphraseStream(lctx.PassphraseStreamCache());
}

base::Result<APIRes> Post(GlobalContext& g, APIArg arg) {
  std::shared_ptr<API> api = g.GetAPI();
  if (api == nullptr) return base::NewError("no API engine in this program");
  return api->Post(arg);
}

}  // namespace

base::Error LoginSteps::passphraseLogin(const std::string& username, const std::string& passphrase,
                                        SecretUI* secretUI, const std::string& retryMsg) {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ LoginState#passphraseLogin (username=%s)", username);
  base::Error err;
  TraceExit exit([&] { log.Debug("- LoginState#passphraseLogin -> %s", ErrToOk(err)); });
  if ((err = lctx_.LoadLoginSession(username))) return err;
  base::Result<bool> storeSecret = stretchPassphraseIfNecessary(username, passphrase, secretUI, retryMsg);
  if (!storeSecret.ok()) return err = storeSecret.error();
  base::Result<PDPKALoginPackage> lp = ComputeLoginPackage(username);
  if (!lp.ok()) return err = lp.error();
  base::Result<loginAPIResult> res = postLoginToServer(username, *lp);
  if (!res.ok()) {
    lctx_.ClearStreamCache();  // a retry asks for the passphrase again
    return err = res.error();
  }
  if ((err = saveLoginState(*res, false))) return err;
  log.Debug("passphraseLogin success");

  const NormalizedUsername name = NewNormalizedUsername(username);
  if (*storeSecret && G().GetEnv().GetDeviceIDForUsername(name).Exists()) {
    if (base::Error stored = doStoreSecret(name, *res)) {
      log.Debug("| LoginState#passphraseLogin: emergency logout");
      if (base::Error out = lctx_.Logout()) log.Debug("error in emergency logout: %s", out);
      return err = stored;
    }
  }
  std::shared_ptr<PassphraseStream> stream = StreamCopy(lctx_);
  if (base::Error repair = RunBug3964Repairman(G(), lctx_, stream.get())) {
    log.Debug("In Bug 3964 repair: %s", repair);
  }
  return err;
}

base::Result<bool> LoginSteps::stretchPassphraseIfNecessary(const std::string& username,
                                                            const std::string& passphrase, SecretUI* secretUI,
                                                            const std::string& retryMsg) {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ stretchPassphraseIfNecessary (%s)", username);
  base::Error err;
  TraceExit exit([&] { log.Debug("- stretchPassphraseIfNecessary -> %s", ErrToOk(err)); });
  if (PassphraseStreamCache::Valid(lctx_.PassphraseStreamCache())) {
    log.Debug("| stretchPassphraseIfNecessary: passphrase stream cached");
    return false;
  }
  std::string given = passphrase;
  bool storeSecret = false;
  if (given.empty()) {
    if (secretUI == nullptr) return err = NoUIError("secret");
    log.Debug("| stretchPassphraseIfNecessary: getting oxbeam passphrase via ui");
    base::Result<oxbeam1::GetPassphraseRes> asked = GetOxbeamPassphrase(G(), *secretUI, username, retryMsg);
    if (!asked.ok()) return err = asked.error();
    given = std::move(asked->Passphrase);
    storeSecret = asked->StoreSecret;
  }
  if ((err = lctx_.CreateStreamCacheViaStretch(given))) return err;
  return storeSecret;
}

base::Result<PDPKALoginPackage> LoginSteps::ComputeLoginPackage(const std::string& username) {
  TARN_ASSIGN_OR_RETURN(base::Bytes session, LoginSession::Session(lctx_.LoginSession()));
  if (session.empty()) return base::NewError("nil login session");
  std::shared_ptr<PassphraseStream> stream = StreamCopy(lctx_);
  if (stream == nullptr) return base::NewError("no cached passphrase stream for the login package");
  const PDPKAContext c{std::string(MakerDomain), G().Clock().Now()};
  if (!username.empty()) return computeLoginPackageFromEmailOrUsername(c, username, stream.get(), session.span());
  return computeLoginPackageFromUID(c, lctx_.GetUID(), stream.get(), session.span());
}

base::Result<loginAPIResult> LoginSteps::postLoginToServer(const std::string& username, const PDPKALoginPackage& lp) {
  HTTPArgs args{{"email_or_username", S(username)}};
  lp.PopulateArgs(args);
  APIArg arg;
  arg.Endpoint = "login";
  arg.SessionType = APISessionType::NONE;
  arg.Args = std::move(args);
  arg.AppStatusCodes = {0, kBadPassphraseStatus, kNotFoundStatus};
  TARN_ASSIGN_OR_RETURN(APIRes res, Post(G(), std::move(arg)));
  if (res.AppStatus.Code == kBadPassphraseStatus) return base::Error(PassphraseError("server rejected login attempt"));
  if (res.AppStatus.Code == kNotFoundStatus) return base::Error(NotFoundError());
  loginAPIResult out;
  TARN_ASSIGN_OR_RETURN(out.sessionID, res.Body.AtKey("session").GetString());
  TARN_ASSIGN_OR_RETURN(out.csrfToken, res.Body.AtKey("csrf_token").GetString());
  TARN_ASSIGN_OR_RETURN(out.uid, GetUID(res.Body.AtKey("uid")));
  TARN_ASSIGN_OR_RETURN(out.username, res.Body.AtKey("me").AtKey("basics").AtKey("username").GetString());
  TARN_ASSIGN_OR_RETURN(out.ppGen, res.Body.AtPath("me.basics.passphrase_generation").GetInt64());
  return out;
}

base::Error LoginSteps::doStoreSecret(const NormalizedUsername& username, const loginAPIResult& res) {
  base::Error err;
  auto trace = G().Trace("LoginState#doStoreSecret", &err);
  logger::Logger& log = *G().GetLog();
  std::shared_ptr<PassphraseStream> stream = StreamCopy(lctx_);
  if (stream == nullptr) return err = base::NewError("nil passphrase stream");
  LKSec lks(stream.get(), res.uid, &G());
  base::Result<LKSecFullSecret> secret = lks.GetSecret(&lctx_);
  if (!secret.ok()) {
    log.Debug("error getting lksec secret for SecretStore: %s", secret.error());
    return err = secret.error();
  }
  std::shared_ptr<SecretStore> store = NewSecretStore(G(), username);
  if (store == nullptr) {
    log.Debug("secret store requested, but unable to create one");
    return err;
  }
  if (base::Error stored = store->StoreSecret(*secret)) log.Debug("(ignoring) StoreSecret error: %s", stored);
  return err;
}

base::Error LoginSteps::tryPassphrasePromptLogin(const std::string& username, SecretUI* secretUI) {
  std::string retryMsg;
  base::Error err;
  for (int attempt = 0; attempt < kPassphraseAttempts; ++attempt) {
    err = passphraseLogin(username, "", secretUI, retryMsg);
    if (!base::isType<PassphraseError>(err)) return err;
    retryMsg = err.Message();
  }
  return err;
}

base::Error LoginSteps::resetAccount(const std::string& username) {
  TARN_RETURN_IF_ERROR(lctx_.LoadLoginSession(username));
  TARN_ASSIGN_OR_RETURN(PDPKALoginPackage lp, ComputeLoginPackage(username));
  HTTPArgs args;
  lp.PopulateArgs(args);
  APIArg arg;
  arg.Endpoint = "nuke";
  arg.SessionType = APISessionType::REQUIRED;
  // The account's own session, for as long as this request runs.
  arg.SessionR = std::shared_ptr<SessionReader>(std::shared_ptr<void>(), &lctx_.LocalSession());
  arg.Args = std::move(args);
  TARN_ASSIGN_OR_RETURN(APIRes res, Post(G(), std::move(arg)));
  G().GetLog()->Info("NUKE Result: {Code:%d Name:%s Desc:%s}\n", res.AppStatus.Code, res.AppStatus.Name,
                     res.AppStatus.Desc);
  return {};
}

}  // namespace libob
