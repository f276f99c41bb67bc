// Handing out the logged-in user's passphrase stream and morwick cipher,
// checked with the server through a login when none is cached.
#include "libob/errors/general_errors.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/stream_cache.h"
#include "libob/login/login_state.h"
#include "libob/login/login_steps.h"
#include "libob/util/trace.h"

namespace libob {

namespace {

using StreamResult = base::Result<std::shared_ptr<PassphraseStream>>;

constexpr char kNoStreamAfterLogin[] = "No cached keystream data after login attempt";

// The start line now and the end line with the result's outcome.
class StreamTrace {
 public:
  StreamTrace(logger::Logger& log, std::string_view name) : log_(log), name_(name) {
    log_.Debug("+ %s called", name_);
  }
  StreamResult operator()(StreamResult res) {
    log_.Debug("- %s -> %s", name_, ErrToOk(res.ok() ? base::Error() : res.error()));
    return res;
  }

 private:
  logger::Logger& log_;
  std::string_view name_;
};

}  // namespace

base::Result<std::shared_ptr<PassphraseStream>> RequestLoopLoginState::streamAfterLogin(const LoginHandler& login,
                                                                                       std::string_view name) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<libob::PassphraseStream> cached, PassphraseStream());
  if (cached != nullptr) return cached;
  TARN_RETURN_IF_ERROR(loginHandle(login, nullptr, name));
  TARN_ASSIGN_OR_RETURN(cached, PassphraseStream());
  if (cached == nullptr) return base::Error(InternalError(kNoStreamAfterLogin));
  return cached;
}

base::Result<std::shared_ptr<PassphraseStream>> RequestLoopLoginState::GetPassphraseStream(SecretUI* secretUI) {
  StreamTrace trace(*G().GetLog(), "GetPassphraseStream()");
  return trace(GetPassphraseStreamForUser(secretUI, G().GetEnv().GetUsername().String()));
}

base::Result<std::shared_ptr<PassphraseStream>> RequestLoopLoginState::GetPassphraseStreamForUser(
    SecretUI* secretUI, const std::string& username) {
  StreamTrace trace(*G().GetLog(), "GetPassphraseStreamForUser()");
  return trace(streamAfterLogin(
      [&](LoginContext& lctx) { return Steps(lctx).loginWithPromptHelper(username, nullptr, secretUI, true); },
      "LoginState - GetPassphraseStreamForUser"));
}

base::Result<std::shared_ptr<PassphraseStream>> RequestLoopLoginState::GetPassphraseStreamWithPassphrase(
    const std::string& passphrase) {
  StreamTrace trace(*G().GetLog(), "GetPassphraseStreamWithPassphrase()");
  const std::string username = G().GetEnv().GetUsername().String();
  if (username.empty()) return trace(base::NewError("No current user to unlock."));
  return trace(streamAfterLogin(
      [&](LoginContext& lctx) { return Steps(lctx).passphraseLogin(username, passphrase, nullptr, ""); },
      "LoginState - GetPassphraseStreamWithPassphrase"));
}

base::Result<std::shared_ptr<PassphraseStream>> RequestLoopLoginState::streamFromStoredSecret() {
  const NormalizedUsername username = G().GetEnv().GetUsername();
  TARN_ASSIGN_OR_RETURN(LKSecFullSecret secret, G().GetSecretStoreAll()->RetrieveSecret(username));
  LKSec lks(nullptr, G().GetEnv().GetUID(), &G());
  lks.SetFullSecretValue(std::move(secret));
  lks.SetGeneration(-1);
  TARN_RETURN_IF_ERROR(lks.LoadServerHalf(nullptr));
  return NewPassphraseStreamLKSecOnly(lks);
}

base::Result<std::shared_ptr<PassphraseStream>> RequestLoopLoginState::GetPassphraseStreamStored(SecretUI* secretUI) {
  logger::Logger& log = *G().GetLog();
  StreamTrace trace(log, "GetPassphraseStreamStored()");
  log.Debug("| trying cached passphrase stream");
  StreamResult cached = PassphraseStream();
  if (!cached.ok()) return trace(cached);
  if (*cached != nullptr) {
    log.Debug("| cached passphrase stream ok, using it");
    return trace(cached);
  }
  if (G().GetSecretStoreAll() != nullptr) {
    log.Debug("| trying to get passphrase stream from secret store");
    StreamResult stored = streamFromStoredSecret();
    if (stored.ok()) {
      log.Debug("| got passphrase stream from secret store");
      return trace(stored);
    }
    log.Debug("| failed to get passphrase stream from secret store: %s", stored.error());
  }
  log.Debug("| using full GetPassphraseStream");
  StreamResult full = GetPassphraseStream(secretUI);
  if (full.ok() && *full != nullptr) log.Debug("| success using full GetPassphraseStream");
  return trace(full);
}

base::Error RequestLoopLoginState::verifyPassphraseWithServer(SecretUI* secretUI) {
  const std::string username = G().GetEnv().GetUsername().String();
  return loginHandle(
      [&](LoginContext& lctx) { return Steps(lctx).loginWithPromptHelper(username, nullptr, secretUI, true); },
      nullptr, "LoginState - verifyPassphrase");
}

base::Result<std::pair<std::shared_ptr<Morwick>, int64_t>> RequestLoopLoginState::GetVerifiedMorwick(
    SecretUI* secretUI) {
  std::shared_ptr<Morwick> morwick;
  int64_t gen = 0;
  const auto read = [&](LoginContext& lctx) {
    const libob::PassphraseStreamCache* cache = lctx.PassphraseStreamCache();
    morwick = libob::PassphraseStreamCache::Morwick(cache);
    std::shared_ptr<libob::PassphraseStream> stream = libob::PassphraseStreamCache::PassphraseStreamRef(cache);
    gen = stream != nullptr ? stream->Generation() : 0;
  };
  TARN_RETURN_IF_ERROR(Account(read, "LoginState - GetVerifiedMorwick - first"));
  if (morwick != nullptr) return std::make_pair(morwick, gen);
  TARN_RETURN_IF_ERROR(verifyPassphraseWithServer(secretUI));
  TARN_RETURN_IF_ERROR(Account(read, "LoginState - GetVerifiedMorwick - second"));
  if (morwick == nullptr) return base::Error(InternalError(kNoStreamAfterLogin));
  return std::make_pair(morwick, gen);
}

base::Result<std::shared_ptr<PassphraseStream>> RequestLoopLoginState::VerifyPlaintextPassphrase(
    const std::string& passphrase) {
  std::shared_ptr<libob::PassphraseStream> fresh;
  TARN_RETURN_IF_ERROR(loginHandle(
      [&](LoginContext& lctx) {
        logger::Logger& log = *G().GetLog();
        base::Error err;
        log.Debug("+ LoginState.verifyPlaintextPassphraseForLoggedInUser");
        TraceExit exit(
            [&] { log.Debug("- LoginState.verifyPlaintextPassphraseForLoggedInUser -> %s", ErrToOk(err)); });
        LoginSteps steps = Steps(lctx);
        std::string username;
        if ((err = steps.getEmailOrUsername(username, nullptr))) return err;
        lctx.ClearStreamCache();
        lctx.ClearLoginSession();
        if ((err = steps.passphraseLogin(username, passphrase, nullptr, ""))) return err;
        fresh = libob::PassphraseStreamCache::PassphraseStream(lctx.PassphraseStreamCache());
        return err;
      },
      nullptr, "VerifyPlaintextPassphrase"));
  return fresh;
}

}  // namespace libob
