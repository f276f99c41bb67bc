// The user's secret keys that the server keeps for it, found by the account's
// secret syncer after it is brought up to date, and the public half of this
// device's signing key.
#include "libob/globals/login_context.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/loaduser/user_standard.h"
#include "libob/syncer/secret_syncer.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

namespace {

// Passed beside the callback by both the single-key and the list lookup, so their login-state
// requests carry the same label.
constexpr std::string_view kFindActiveKey = "User - FindActiveKey";

// "+ name" now and "- name -> outcome" on the way out.
TraceExit traceSecrets(GlobalContext& g, const std::string& enter, const std::string& exit, const base::Error* err) {
  // The closure keeps err by address and reads it when the TraceExit is destroyed, so callers
  // declare err before the trace: locals die in reverse order.
  auto log = g.GetLog();
  log->Debug("+ %s", enter);
  return TraceExit([log, exit, err] { log->Debug("- %s -> %s", exit, ErrToOk(*err)); });
}

}  // namespace

// The user put in ska.Me is a non-owning alias with no control block, so releasing it does not
// delete this user, and a copy kept after the call would not keep the user alive.
base::Result<std::shared_ptr<GenericKey>> UserStandard::SigningKeyPub() const {
  std::shared_ptr<Keyrings> keyrings = G().GetKeyrings();
  if (keyrings == nullptr) return base::NewError("no keyrings in this program");
  SecretKeyArg ska;
  // The keyrings only read the user during the call.
  ska.Me = std::shared_ptr<User>(std::shared_ptr<void>(), const_cast<UserStandard*>(this));
  ska.KeyType = SecretKeyType::kDeviceSigningKey;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<SKB> skb, keyrings->GetSecretKeyLocked(nullptr, ska));
  return skb->GetPubKey();
}

base::Error UserStandard::SyncSecrets() const {
  std::shared_ptr<LoginState> state = G().GetLoginState();
  if (state == nullptr) return base::NewError("no login state");
  return state->RunSecretSyncer(id);
}

// Inside a login-state request the given context is used directly; with a null one the work goes
// to GetSyncedSecretKey, which enters the login state itself.
base::Result<std::shared_ptr<SKB>> UserStandard::SyncedSecretKey(LoginContext* lctx) const {
  if (lctx == nullptr) return GetSyncedSecretKey();
  base::Error err;
  TraceExit trace = traceSecrets(G(), "User#GetSyncedSecretKeyLogin()", "User#GetSyncedSecretKeyLogin()", &err);
  if ((err = lctx->RunSecretSyncer(id))) return err;
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  // Success with a null key: callers must check the pointer as well as the error.
  if (ckf == nullptr) {
    G().GetLog()->Debug("| short-circuit; no Computed key family");
    return std::shared_ptr<SKB>();
  }
  base::Result<std::shared_ptr<SKB>> found = lctx->SecretSyncer().FindActiveKey(*ckf);
  err = found.error();
  return found;
}

base::Result<std::shared_ptr<SKB>> UserStandard::GetSyncedSecretKey() const {
  base::Error err;
  TraceExit trace = traceSecrets(G(), "User#GetSyncedSecretKey()", "User#GetSyncedSecretKey()", &err);
  if ((err = SyncSecrets())) return err;
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  if (ckf == nullptr) {
    G().GetLog()->Debug("| short-circuit; no Computed key family");
    return std::shared_ptr<SKB>();
  }
  // Starts as a null key and is filled by the callback, which runs under the login state. The
  // request's own error and the lookup's error are separate and are checked in that order.
  base::Result<std::shared_ptr<SKB>> found = std::shared_ptr<SKB>();
  // GetLoginState is used unchecked here because SyncSecrets has already failed if it was null.
  err = G().GetLoginState()->SecretSyncer(
      [&](libob::SecretSyncer& syncer) { found = syncer.FindActiveKey(*ckf); }, kFindActiveKey);
  if (err) return err;
  err = found.error();
  return found;
}

base::Result<std::vector<std::shared_ptr<SKB>>> UserStandard::AllSyncedSecretKeys(LoginContext* lctx) const {
  base::Error err;
  TraceExit trace = traceSecrets(G(), "User#AllSyncedSecretKeys()", "User#AllSyncedSecretKey()", &err);
  // Fetched only without a login context; from here on exactly one of lctx and state is non-null,
  // and the later branches rely on it.
  std::shared_ptr<LoginState> state = lctx == nullptr ? G().GetLoginState() : nullptr;
  if (lctx == nullptr && state == nullptr) return err = base::NewError("no login state");
  if ((err = lctx != nullptr ? lctx->RunSecretSyncer(id) : state->RunSecretSyncer(id))) return err;
  std::vector<std::shared_ptr<SKB>> out;
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  if (ckf == nullptr) {
    G().GetLog()->Debug("| short-circuit; no Computed key family");
    return out;
  }
  if (lctx != nullptr) return lctx->SecretSyncer().AllActiveKeys(*ckf);
  err = state->SecretSyncer([&](libob::SecretSyncer& syncer) { out = syncer.AllActiveKeys(*ckf); }, kFindActiveKey);
  if (err) return err;
  return out;
}

}  // namespace libob
