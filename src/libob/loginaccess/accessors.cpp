// The login state's accessors: each reads or changes one part of the account
// in exactly one account request.
#include "libob/globals/components.h"
#include "libob/globals/login_context.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/lksec/stream_cache.h"
#include "libob/session/session.h"

namespace libob {

// The pointer is meant for use inside fn. Code that needs something afterwards copies it out, as
// PassphraseStream() below does with the shared pointer.
base::Error LoginState::PassphraseStreamCache(const std::function<void(libob::PassphraseStreamCache*)>& fn,
                                              std::string_view name) {
  return Account([&fn](LoginContext& a) { fn(a.PassphraseStreamCache()); }, name);
}

base::Error LoginState::LocalSession(const std::function<void(libob::Session&)>& fn, std::string_view name) {
  return Account([&fn](LoginContext& a) { fn(a.LocalSession()); }, name);
}

base::Error LoginState::LoginSession(const std::function<void(libob::LoginSession*)>& fn, std::string_view name) {
  return Account([&fn](LoginContext& a) { fn(a.LoginSession()); }, name);
}

oxbeam1::UID LoginState::GetUID() {
  oxbeam1::UID uid;
  // A failed account request is turned into a default UID, so the caller cannot tell that case
  // from an account without a UID.
  if (base::Error err = Account([&uid](LoginContext& a) { uid = a.GetUID(); }, "GetUID")) return {};
  return uid;
}

base::Error LoginState::SecretSyncer(const std::function<void(libob::SecretSyncer&)>& fn, std::string_view name) {
  base::Error err;
  TARN_RETURN_IF_ERROR(Account(
      [&](LoginContext& a) {
        // The session is loaded first, and fn does not run if that fails. The load error travels
        // in err, because the macro returns only the failure of the account request itself.
        err = a.LocalSession().Load();
        if (!err) fn(a.SecretSyncer());
      },
      name));
  return err;
}

base::Error LoginState::RunSecretSyncer(const oxbeam1::UID& uid) {
  base::Error err;
  TARN_RETURN_IF_ERROR(Account([&](LoginContext& a) { err = a.RunSecretSyncer(uid); }, "RunSecretSyncer"));
  return err;
}

base::Error LoginState::Keyring(const std::function<void(SKBKeyringFile&)>& fn, std::string_view name) {
  // The callback reports false, so reading through this method never clears the account's keyring.
  return MutateKeyring(
      [&fn](SKBKeyringFile& k) {
        fn(k);
        return false;
      },
      name);
}

base::Error LoginState::MutateKeyring(const std::function<bool(SKBKeyringFile&)>& fn, std::string_view name) {
  base::Error err;
  TARN_RETURN_IF_ERROR(Account(
      [&](LoginContext& a) {
        base::Result<std::shared_ptr<SKBKeyringFile>> keyring = a.Keyring();
        if (!keyring.ok()) {
          // A null keyring is passed over without an error, so success does not prove that fn ran.
          // When fn returns true, the keyring is cleared in the same request as the change, with
          // no other account request in between.
          err = keyring.error();
        } else if (*keyring != nullptr && fn(**keyring)) {
          a.ClearKeyring();
        }
      },
      name));
  return err;
}

namespace {

// The member pointer selects the question, and both callers share the error handling: a failed
// account request wins, otherwise the answer or error of the question is returned.
base::Result<bool> AskAccount(LoginState& s, std::string_view name, base::Result<bool> (LoginContext::*ask)()) {
  base::Result<bool> res(false);
  TARN_RETURN_IF_ERROR(s.Account([&](LoginContext& a) { res = (a.*ask)(); }, name));
  return res;
}

}  // namespace

base::Result<bool> LoginState::LoggedInProvisioned() {
  return AskAccount(*this, "LoggedInProvisioned", &LoginContext::LoggedInProvisioned);
}

base::Result<bool> LoginState::LoggedInProvisionedCheck() {
  return AskAccount(*this, "LoggedInProvisionedCheck", &LoginContext::LoggedInProvisionedCheck);
}

base::Result<std::shared_ptr<libob::PassphraseStream>> LoginState::PassphraseStream() {
  // Copying the shared pointer keeps the stream alive after the request ends, even if the cache
  // lets go of it.
  std::shared_ptr<libob::PassphraseStream> copy;
  TARN_RETURN_IF_ERROR(PassphraseStreamCache(
      [&copy](libob::PassphraseStreamCache* c) { copy = libob::PassphraseStreamCache::PassphraseStream(c); },
      "PassphraseStream"));
  return copy;
}

base::Result<int64_t> LoginState::PassphraseStreamGeneration() {
  int64_t gen = 0;
  TARN_RETURN_IF_ERROR(Account([&gen](LoginContext& a) { gen = a.GetStreamGeneration(); },
                               "PassphraseStreamGeneration"));
  return gen;
}

base::Result<bool> LoginState::SessionLoadAndCheck(bool force) {
  base::Result<bool> res(false);
  // The initial false is replaced by the outcome of the check, so an error from the session
  // reaches the caller as well as a failed request.
  TARN_RETURN_IF_ERROR(LocalSession(
      [&](libob::Session& s) { res = force ? s.LoadAndForceCheck() : s.LoadAndCheckIfStale(); },
      "APIServerSession"));
  return res;
}

}  // namespace libob
