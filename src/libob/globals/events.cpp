// What the global context does when the user's state changes, and how it ends.
#include "libob/globals/state.h"

namespace libob {

// Hooks run in the order pushed, inside the part of Shutdown that runs once; a hook pushed after
// that is not called.
void GlobalContext::PushShutdownHook(ShutdownHook hook) { s_->shutdown_hooks.push_back(std::move(hook)); }

// Takes hook_mu exclusively, while CallLoginHooks holds it shared during the calls. A hook must
// therefore not add another hook from inside its own OnLogin.
void GlobalContext::AddLoginHook(std::shared_ptr<LoginHook> hook) {
  std::unique_lock lock(s_->hook_mu);
  s_->login_hooks.push_back(std::move(hook));
}

void GlobalContext::AddLogoutHook(std::shared_ptr<LogoutHook> hook) {
  std::unique_lock lock(s_->hook_mu);
  s_->logout_hooks.push_back(std::move(hook));
}

void GlobalContext::AddUserChangedHandler(std::shared_ptr<UserChangedHandler> handler) {
  std::lock_guard lock(s_->uch_mu);
  s_->user_changed_handlers.push_back(std::move(handler));
}

// Keeps one keyring, for the active device's current UID, and makes a new one when that UID
// differs from the cached keyring's. Calls for the same UID share one object: asking for A, A and
// then B makes two keyrings.
base::Result<std::shared_ptr<PerUserKeyring>> GlobalContext::GetPerUserKeyring() {
  // Declared before trace, which is given its address, so that it is still alive when trace is
  // destroyed. Failure paths set it before returning for the same reason.
  base::Error err;
  auto trace = Trace("G#GetPerUserKeyring", &err);
  const oxbeam1::UID uid = s_->active_device->UID();
  if (uid.IsNil()) {
    err = base::NewError("PerUserKeyring unavailable with no UID");
    return err;
  }
  std::lock_guard lock(s_->per_user_keyring_mu);
  if (s_->per_user_keyring && s_->per_user_keyring->GetUID() == uid) return s_->per_user_keyring;
  base::Result<std::shared_ptr<PerUserKeyring>> made =
      Makers().NewPerUserKeyring ? Makers().NewPerUserKeyring(*this, uid)
                                 : base::Result<std::shared_ptr<PerUserKeyring>>(base::NewError("no keyrings in this program"));
  if (!made.ok()) {
    err = made.error();
    log_->Warning("G#GetPerUserKeyring -> failed: %s", err);
    // Whatever was cached belongs to another UID, so it is dropped and not left to be found after
    // the failure.
    s_->per_user_keyring.reset();
    return err;
  }
  log_->Debug("G#GetPerUserKeyring -> new");
  s_->per_user_keyring = *made;
  return *made;
}

void GlobalContext::ClearPerUserKeyring() {
  base::Error err;
  auto trace = Trace("G#ClearPerUserKeyring", &err);
  std::lock_guard lock(s_->per_user_keyring_mu);
  s_->per_user_keyring.reset();
}

// The keyring and the self loader are brought up before the hooks run. Their errors do not stop
// the login, and a failing hook is logged without holding back the hooks after it.
void GlobalContext::CallLoginHooks() {
  log_->Debug("G#CallLoginHooks");
  (void)GetPerUserKeyring();
  if (std::shared_ptr<FullSelfer> self = GetFullSelfer()) (void)self->OnLogin();
  std::shared_lock lock(s_->hook_mu);
  for (const auto& hook : s_->login_hooks) {
    if (base::Error err = hook->OnLogin()) log_->Warning("OnLogin hook error: %s", err);
  }
}

void GlobalContext::CallLogoutHooks() {
  std::shared_lock lock(s_->hook_mu);
  for (const auto& hook : s_->logout_hooks) {
    if (base::Error err = hook->OnLogout()) log_->Warning("OnLogout hook error: %s", err);
  }
}

// The getters copy each pointer under cache_mu and release it, so the loaders are called without
// that lock and may be null.
void GlobalContext::BustLocalUserCache(const oxbeam1::UID& uid) {
  if (std::shared_ptr<UPAKLoader> loader = GetUPAKLoader()) loader->Invalidate(net_context_, uid);
  if (std::shared_ptr<FullSelfer> self = GetFullSelfer()) (void)self->HandleUserChanged(uid);
}

// Sends two notifications, the key family one and then the general one. Unlike UserChanged it
// neither refreshes the per-user keyring nor calls the registered handlers.
void GlobalContext::KeyfamilyChanged(const oxbeam1::UID& uid) {
  log_->Debug("+ KeyfamilyChanged(%s)", uid);
  BustLocalUserCache(uid);
  if (s_->notify_router) {
    s_->notify_router->HandleKeyfamilyChanged(uid);
    s_->notify_router->HandleUserChanged(uid);
  }
  log_->Debug("- KeyfamilyChanged(%s)", uid);
}

void GlobalContext::UserChanged(const oxbeam1::UID& uid) {
  log_->Debug("+ UserChanged(%s)", uid);
  (void)GetPerUserKeyring();
  BustLocalUserCache(uid);
  if (s_->notify_router) s_->notify_router->HandleUserChanged(uid);
  {
    std::lock_guard lock(s_->uch_mu);
    std::vector<std::shared_ptr<UserChangedHandler>> kept;
    // A handler stays registered only while it returns no error. Given handlers a, b and c where b
    // fails, all three are called this time and only a and c the next. uch_mu is held throughout,
    // so a handler must not register another one.
    for (const auto& handler : s_->user_changed_handlers) {
      if (!handler->HandleUserChanged(uid)) kept.push_back(handler);
    }
    s_->user_changed_handlers = std::move(kept);
  }
  log_->Debug("- UserChanged(%s)", uid);
}

base::Error GlobalContext::Logout() {
  // Held to the end, so other threads wait in GetLoginState until the new state is in place. Hooks
  // and components called from here must not ask for the login state themselves.
  std::unique_lock lock(s_->login_state_mu);
  Env& env = GetEnv();
  // Read before the logout and the config reload below can change the answer; ClearSecret needs
  // the name of the user who is leaving.
  const NormalizedUsername username = env.GetUsername();
  // The only step that can fail the call. It comes before any other change, so on an error the
  // hooks, caches and keyring are untouched.
  if (s_->login_state) TARN_RETURN_IF_ERROR(s_->login_state->Logout());
  s_->local_sigchain_guard->Clear(net_context_, "Logout");
  CallLogoutHooks();
  ClearPerUserKeyring();
  for (auto* cache : {&s_->track_cache, &s_->identify2_cache, &s_->card_cache}) {
    if (*cache) (*cache)->Shutdown();
  }
  if (std::shared_ptr<FullSelfer> self = GetFullSelfer()) (void)self->OnLogout();
  if (std::shared_ptr<TeamLoader> teams = GetTeamLoader()) (void)teams->OnLogout();
  ComponentMakers& makers = Makers();
  const base::Duration max_age = env.GetUserCacheMaxAge();
  // The old caches have been shut down, so each is replaced, or set to null where there is no
  // maker, and no later user is given a finished one.
  s_->track_cache = makers.NewTrackCache ? makers.NewTrackCache(*this) : nullptr;
  s_->identify2_cache = makers.NewIdentify2Cache ? makers.NewIdentify2Cache(*this, max_age) : nullptr;
  s_->card_cache = makers.NewUserCardCache ? makers.NewUserCardCache(*this, max_age) : nullptr;
  makeLoginStateLocked();
  if (s_->secret_store_all) {
    if (base::Error err = s_->secret_store_all->ClearSecret(username)) log_->Debug("clear stored secret error: %s", err);
  }
  if (base::Error err = ConfigReload()) log_->Debug("Logout ConfigReload error: %s", err);
  if (s_->notify_router) s_->notify_router->HandleLogout();
  return {};
}

// Having no login state counts as not logged in. The user is loaded with force_reload so that the
// device test does not rest on an older copy. GetLoginState has released its lock by then, which
// lets Logout take it exclusively.
base::Error GlobalContext::LogoutIfRevoked() {
  std::shared_ptr<LoginState> state = GetLoginState();
  base::Result<bool> logged_in = state ? state->LoggedInLoad() : base::Result<bool>(false);
  if (!logged_in.ok()) return logged_in.error();
  if (!*logged_in) {
    log_->Debug("LogoutIfRevoked: skipping check (not logged in)");
    return {};
  }
  if (!Makers().LoadUser) return base::NewError("no user loader in this program");
  LoadUserArg arg;
  arg.uid = GetMyUID();
  arg.public_key_optional = true;
  arg.force_reload = true;
  arg.self = true;
  arg.ctx = net_context_;
  base::Result<std::shared_ptr<User>> me = Makers().LoadUser(*this, arg);
  if (!me.ok()) return me.error();
  if (!(*me)->HasCurrentDeviceInCurrentInstall()) {
    log_->Debug("LogoutIfRevoked: current device revoked, calling logout");
    return Logout();
  }
  log_->Debug("LogoutIfRevoked: current device ok");
  return {};
}

// The once flag is in the shared state, so a context and its clones shut down once between them. A
// concurrent caller waits in call_once until the first has finished, then returns no error. No
// step's failure stops the ones after it.
base::Error GlobalContext::Shutdown() {
  bool first = false;
  base::Error result;
  std::call_once(s_->shutdown_once, [&] {
    first = true;
    log_->Debug("Calling shutdown first time through");
    base::Error login_err, ui_err, db_err, chat_err, hook_err;
    {
      std::unique_lock lock(s_->login_state_mu);
      if (s_->login_state) login_err = s_->login_state->Shutdown();
    }
    if (s_->notify_router) s_->notify_router->Shutdown();
    if (s_->ui_router) s_->ui_router->Shutdown();
    if (s_->connection_manager) s_->connection_manager->Shutdown();
    if (s_->ui) ui_err = s_->ui->Shutdown();
    if (s_->local_db) db_err = s_->local_db->Close();
    if (s_->local_chat_db) chat_err = s_->local_chat_db->Close();
    // The loop works because these three have the same pointer type; link_cache has its own and is
    // handled separately below.
    for (auto* cache : {&s_->track_cache, &s_->identify2_cache, &s_->card_cache}) {
      if (*cache) (*cache)->Shutdown();
    }
    if (s_->link_cache) s_->link_cache->Shutdown();
    if (s_->resolver) s_->resolver->Shutdown();
    // A cached self user keeps its load's copy of this context: dropping it
    // lets the context go.
    if (s_->full_selfer) (void)s_->full_selfer->OnLogout();
    // The databases are already closed here, so a hook cannot rely on them. All hooks run, and the
    // first error among them is kept.
    for (const ShutdownHook& hook : s_->shutdown_hooks) {
      if (base::Error err = hook(); err && !hook_err) hook_err = err;
    }
    // The order of this list decides which error is reported: if the UI and a hook both fail, the
    // UI's error is returned.
    for (const base::Error* e : {&login_err, &ui_err, &db_err, &chat_err, &hook_err}) {
      if (*e) {
        result = *e;
        break;
      }
    }
    log_->Debug("exiting shutdown code=%d; err=%v", static_cast<int>(s_->exit_code), result);
    s_->shut_down = true;
  });
  if (!first) log_->Debug("Skipped shutdown on second call");
  return first ? result : base::Error();
}

}  // namespace libob
