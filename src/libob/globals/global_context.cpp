#include "libob/globals/global_context.h"

#include <cstdio>

#include "base/fatal.h"
#include "libob/errors/general_errors.h"
#include "libob/globals/null_team_loader.h"
#include "libob/globals/state.h"
#include "libob/tables/version.h"
#include "logger/single_context.h"
#include "logger/standard.h"
#include "logger/test_logger.h"

namespace libob {
namespace {

// The active device until the keyring code supplies its own: nobody, and
// no device can be set.
class NoActiveDevice : public ActiveDevice {
 public:
  // A nil UID makes GetPerUserKeyring return an error before it asks for a keyring.
  oxbeam1::UID UID() const override { return {}; }
  bool Valid() const override { return false; }
  base::Result<std::shared_ptr<GenericKey>> SigningKey() const override { return notFound(); }
  base::Result<std::shared_ptr<GenericKey>> EncryptionKey() const override { return notFound(); }
  // Succeeds because there is nothing to clear, whereas the setters below refuse, so nobody can
  // believe a key was stored.
  base::Error clear(const Account*) override { return {}; }
  base::Error setSigningKey(const Account*, const oxbeam1::UID&, const oxbeam1::DeviceID&,
                            std::shared_ptr<GenericKey>) override {
    return refused();
  }
  base::Error setEncryptionKey(const Account*, const oxbeam1::UID&, const oxbeam1::DeviceID&,
                               std::shared_ptr<GenericKey>) override {
    return refused();
  }
  base::Error setDeviceName(const Account*, const oxbeam1::UID&, const oxbeam1::DeviceID&,
                            const std::string&) override {
    return refused();
  }

 private:
  static base::Error refused() { return base::NewError("this program has no active device"); }
  static base::Error notFound() { return NotFoundError("Not found: device key"); }
};

// Writes by length, so the text needs no terminating zero and may contain zero bytes.
void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Returns a copy of the pointer made under the lock. The caller's object then stays alive even if
// the field is replaced right afterwards, and the lock is not held while the object is used.
template <typename T>
std::shared_ptr<T> Read(std::shared_mutex& mu, const std::shared_ptr<T>& field) {
  std::shared_lock lock(mu);
  return field;
}

}  // namespace

GlobalContext::GlobalContext() : GlobalContext(logger::New("oxbeam")) {}

// The state gets a copy of log before log_ takes the original by move, so s_ has to be initialized
// ahead of log_. There is no env yet, and GetEnv is fatal until Init has run.
GlobalContext::GlobalContext(std::shared_ptr<logger::Logger> log)
    : s_(std::make_shared<State>(log)), log_(std::move(log)), net_context_(base::Context::Background()) {
  s_->clock = &base::SystemClock();
  s_->active_device = Makers().NewActiveDevice ? Makers().NewActiveDevice() : std::make_shared<NoActiveDevice>();
  s_->output = &WriteStdout;
}

// Used for clones: it joins an existing state and sets no defaults, so nothing the original has
// set up is lost.
GlobalContext::GlobalContext(std::shared_ptr<State> state, std::shared_ptr<logger::Logger> log,
                             base::Context net_context)
    : s_(std::move(state)), log_(std::move(log)), net_context_(std::move(net_context)) {}

// Created on first use, which the language makes safe between threads, and never deleted, so code
// that runs during program exit can still reach it. It is returned without an env; the program has
// to call Init.
GlobalContext& G() {
  static auto* g = new GlobalContext();
  return *g;
}

// The caller holds login_state_mu exclusively, as Init and Logout do, so the maker must not call
// GetLoginState. The old state is shut down before the new one is made, and the active device,
// which stays the same object, is cleared through the new one.
void GlobalContext::makeLoginStateLocked() {
  if (s_->login_state) (void)s_->login_state->Shutdown();
  s_->login_state = Makers().NewLoginState ? Makers().NewLoginState(*this) : nullptr;
  if (s_->login_state) (void)s_->login_state->ClearActiveDevice(*s_->active_device, "ActiveDevice.clear");
}

GlobalContext& GlobalContext::Init() {
  // Comes first because the makers below are given this context and may ask it for the env.
  s_->env = NewEnv(nullptr, nullptr, log_);
  s_->service = false;
  ComponentMakers& makers = Makers();
  // A context made before the program installed its device maker holds the
  // stand-in; the login state below clears the device it will keep.
  if (makers.NewActiveDevice) s_->active_device = makers.NewActiveDevice();
  {
    std::unique_lock lock(s_->login_state_mu);
    makeLoginStateLocked();
  }
  s_->resolver = makers.NewResolver ? makers.NewResolver(*this) : nullptr;
  s_->rate_limits = std::make_unique<RateLimits>(this);
  {
    std::unique_lock lock(s_->cache_mu);
    // Made without caching at this stage; installMemCaches puts a caching loader in its place.
    s_->upak_loader = makers.NewUPAKLoader ? makers.NewUPAKLoader(*this, false, base::Duration()) : nullptr;
    s_->team_loader = makers.NewTeamLoader ? makers.NewTeamLoader(*this) : std::make_shared<NullTeamLoader>(this);
    s_->full_selfer = makers.NewFullSelfer ? makers.NewFullSelfer(*this, false) : nullptr;
  }
  s_->connectivity_monitor = std::make_shared<NullConnectivityMonitor>();
  // GetLocalSigchainGuard, GetRateLimits and GetAppState dereference their pointers without a
  // test, so they may be called only after Init has made these objects.
  s_->local_sigchain_guard = std::make_unique<LocalSigchainGuard>(this);
  s_->app_state = std::make_unique<AppState>();
  return *this;
}

// Goes through GetEnv, so it too has to wait for Init.
void GlobalContext::SetCommandLine(std::shared_ptr<const CommandLine> cmd) { GetEnv().SetCommandLine(std::move(cmd)); }
void GlobalContext::SetUI(std::shared_ptr<UI> ui) { s_->ui = std::move(ui); }
void GlobalContext::SetUIRouter(std::shared_ptr<UIRouter> router) { s_->ui_router = std::move(router); }
void GlobalContext::SetPellumDismisser(std::shared_ptr<PellumDismisser> d) { s_->pellum_dismisser = std::move(d); }
void GlobalContext::SetPellumListener(std::shared_ptr<PellumListener> l) { s_->pellum_listener = std::move(l); }
void GlobalContext::SetDNSNameServerFetcher(std::shared_ptr<DNSNameServerFetcher> f) { s_->dns_ns_fetcher = std::move(f); }
void GlobalContext::SetServices(std::shared_ptr<ExternalServicesCollector> s) { s_->services = std::move(s); }
void GlobalContext::SetPvlSource(std::shared_ptr<PvlSource> source) { s_->pvl_source = std::move(source); }

// Locked because GetTeamLoader may be reading the field on another thread.
void GlobalContext::SetTeamLoader(std::shared_ptr<TeamLoader> loader) {
  std::unique_lock lock(s_->cache_mu);
  s_->team_loader = std::move(loader);
}

void GlobalContext::OverrideUPAKLoader(std::shared_ptr<UPAKLoader> loader) { s_->upak_loader = std::move(loader); }

void GlobalContext::SetConnectivityMonitor(std::shared_ptr<ConnectivityMonitor> monitor) {
  s_->connectivity_monitor = std::move(monitor);
}

// The old database is destroyed here, so raw pointers that GetLocalDb returned earlier must no
// longer be used.
void GlobalContext::SetLocalDb(std::unique_ptr<JSONLocalDb> db) {
  if (s_->local_db) (void)s_->local_db->Close();  // nothing is kept that a close could lose
  s_->local_db = std::move(db);
}

// The clock is borrowed: it must outlive its use by this context and its clones. Passing null
// brings back the system clock at the next call of Clock.
void GlobalContext::SetClock(base::Clock* clock) {
  std::lock_guard lock(s_->clock_mu);
  s_->clock = clock;
}

base::Clock& GlobalContext::Clock() const {
  std::lock_guard lock(s_->clock_mu);
  if (s_->clock == nullptr) s_->clock = &base::SystemClock();
  return *s_->clock;
}

VDebugLog& GlobalContext::GetVDebugLog() const { return s_->vdl; }

// Stops the program instead of returning null, since callers use the reference straight away.
Env& GlobalContext::GetEnv() const {
  if (!s_->env) base::Fatal("the global context is used before Init");
  return *s_->env;
}

// Like most getters below, this hands out a shared pointer that is null until its configure step
// or setter has run, so test it before use.
std::shared_ptr<API> GlobalContext::GetAPI() const { return s_->api; }
std::shared_ptr<ExternalAPI> GlobalContext::GetExternalAPI() const { return s_->xapi; }
std::shared_ptr<MerkleClient> GlobalContext::GetMerkleClient() const { return s_->merkle_client; }
std::shared_ptr<DNSNameServerFetcher> GlobalContext::GetDNSNameServerFetcher() const { return s_->dns_ns_fetcher; }
std::shared_ptr<PellumDismisser> GlobalContext::GetPellumDismisser() const { return s_->pellum_dismisser; }
std::shared_ptr<PellumListener> GlobalContext::GetPellumListener() const { return s_->pellum_listener; }
std::shared_ptr<PvlSource> GlobalContext::GetPvlSource() const { return s_->pvl_source; }
std::shared_ptr<ExternalServicesCollector> GlobalContext::GetServices() const { return s_->services; }
LocalSigchainGuard& GlobalContext::GetLocalSigchainGuard() const { return *s_->local_sigchain_guard; }
// This and the three loader getters below go through Read, because logout or the cache setup can
// swap these fields while other threads run.
std::shared_ptr<LoginState> GlobalContext::GetLoginState() const { return Read(s_->login_state_mu, s_->login_state); }
std::shared_ptr<UPAKLoader> GlobalContext::GetUPAKLoader() const { return Read(s_->cache_mu, s_->upak_loader); }
std::shared_ptr<TeamLoader> GlobalContext::GetTeamLoader() const { return Read(s_->cache_mu, s_->team_loader); }
std::shared_ptr<FullSelfer> GlobalContext::GetFullSelfer() const { return Read(s_->cache_mu, s_->full_selfer); }
std::shared_ptr<Resolver> GlobalContext::GetResolver() const { return s_->resolver; }
std::shared_ptr<Socket> GlobalContext::GetSocketInfo() const { return s_->socket_info; }
std::shared_ptr<ConnectivityMonitor> GlobalContext::GetConnectivityMonitor() const { return s_->connectivity_monitor; }
std::shared_ptr<ActiveDevice> GlobalContext::GetActiveDevice() const { return s_->active_device; }
std::shared_ptr<SecretStoreAll> GlobalContext::GetSecretStoreAll() const { return s_->secret_store_all; }
std::shared_ptr<NotifyRouter> GlobalContext::GetNotifyRouter() const { return s_->notify_router; }
std::shared_ptr<ConnectionManager> GlobalContext::GetConnectionManager() const { return s_->connection_manager; }
std::shared_ptr<Keyrings> GlobalContext::GetKeyrings() const { return s_->keyrings; }
std::shared_ptr<ProofCache> GlobalContext::GetProofCache() const { return s_->proof_cache; }
std::shared_ptr<MemCache> GlobalContext::GetTrackCache() const { return s_->track_cache; }
std::shared_ptr<MemCache> GlobalContext::GetIdentify2Cache() const { return s_->identify2_cache; }
std::shared_ptr<LinkCache> GlobalContext::GetLinkCache() const { return s_->link_cache; }
std::shared_ptr<MemCache> GlobalContext::GetCardCache() const { return s_->card_cache; }
// The state keeps ownership of both databases. The pointers are null until ConfigureCaches, or
// SetLocalDb for the first, has supplied one.
JSONLocalDb* GlobalContext::GetLocalDb() const { return s_->local_db.get(); }
JSONLocalDb* GlobalContext::GetLocalChatDb() const { return s_->local_chat_db.get(); }
AppState& GlobalContext::GetAppState() const { return *s_->app_state; }
RateLimits& GlobalContext::GetRateLimits() const { return *s_->rate_limits; }
const TimerSet* GlobalContext::GetTimers() const { return s_->timers.get(); }
bool GlobalContext::IsService() const { return s_->service; }
GlobalTestOptions& GlobalContext::TestOptions() const { return s_->test_options; }
oxbeam1::ExitCode GlobalContext::GetExitCode() const { return s_->exit_code; }
void GlobalContext::SetExitCode(oxbeam1::ExitCode code) { s_->exit_code = code; }
// Hands out the mutex itself; the caller does the locking and decides how long it is held.
std::mutex& GlobalContext::SKBKeyringMu() const { return s_->skb_keyring_mu; }

// Made on first request and then kept. As long as there is no maker the result is null, and the
// next call tries again.
std::shared_ptr<GpgClient> GlobalContext::GetGpgClient() {
  std::lock_guard lock(s_->gpg_mu);
  if (!s_->gpg_client && Makers().NewGpgCLI) s_->gpg_client = Makers().NewGpgCLI(*this);
  return s_->gpg_client;
}

// The session's UID comes first. A missing login state, an error from it or a nil UID all lead to
// the env's UID, so an error is never reported and the result may itself be nil.
oxbeam1::UID GlobalContext::GetMyUID() const {
  oxbeam1::UID uid;
  if (std::shared_ptr<LoginState> state = GetLoginState()) {
    uid = state->LocalSessionUID("G - GetMyUID - GetUID").value_or(oxbeam1::UID());
  }
  return uid.IsNil() ? GetEnv().GetUID() : uid;
}

base::Result<AllUsernames> GlobalContext::GetAllUserNames() const { return GetEnv().GetConfig()->GetAllUsernames(); }

base::Result<std::vector<std::string>> GlobalContext::GetUsersWithStoredSecrets() const {
  // A program without a secret store has no stored secrets, which is an empty list and not an
  // error.
  if (!s_->secret_store_all) return std::vector<std::string>();
  return s_->secret_store_all->GetUsersWithStoredSecrets();
}

// Sets neither force_reload nor self, unlike the load in LogoutIfRevoked. The loader is given this
// context's net context, so a clone's load runs under the clone's own.
base::Result<std::shared_ptr<User>> GlobalContext::LoadUserByUID(const oxbeam1::UID& uid) {
  if (!Makers().LoadUser) return base::NewError("no user loader in this program");
  LoadUserArg arg;
  arg.uid = uid;
  arg.public_key_optional = true;
  arg.ctx = net_context_;
  return Makers().LoadUser(*this, arg);
}

// Works only after ConfigureMerkleClient has found a maker. The name that was looked up is
// normalized before it is returned.
base::Result<NormalizedUsername> GlobalContext::UIDToUsername(const oxbeam1::UID& uid) {
  if (!s_->merkle_client) return base::NewError("no merkle client configured");
  base::Result<std::string> name = s_->merkle_client->LookupUsername(net_context_, uid);
  if (!name.ok()) return name.error();
  return NewNormalizedUsername(*name);
}

// Works for two kinds of logger: a standard one supplies its unforwarded counterpart, and a test
// logger is used as it is. With any other kind the program stops, so call it only where log_ is
// known to be one of these.
logger::Loggerf GlobalContext::GetUnforwardedLogger() const {
  if (auto standard = std::dynamic_pointer_cast<logger::Standard>(log_)) {
    return logger::Loggerf(standard->GetUnforwardedLogger());
  }
  if (std::dynamic_pointer_cast<logger::TestLogger>(log_)) return logger::Loggerf(log_);
  base::Fatal("can't make unforwarded logger");
}

// The function is kept in the shared state, so it also changes the output of the clones. It must
// not be empty, as the output calls below invoke it without a test.
void GlobalContext::SetOutput(std::function<void(std::string_view)> out) { s_->output = std::move(out); }

void GlobalContext::OutputString(std::string_view text) const { s_->output(text); }

// The bytes are passed on unchanged, only viewed as characters, so zero bytes and invalid text get
// through as they are.
void GlobalContext::OutputBytes(std::span<const uint8_t> bytes) const {
  s_->output(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void GlobalContext::StartupMessage() const {
  // The line goes in as an argument to %s, so a percent sign in it is not taken for a format.
  VersionMessage([this](std::string_view line) { log_->Debug("%s", line); });
}

// The clone shares the state, so a setter called on either is seen by both; only the net context
// used for its calls is different.
GlobalContext GlobalContext::CloneWithNetContext(const base::Context& ctx) const { return GlobalContext(s_, log_, ctx); }

// The new logger wraps the current one together with ctx, so messages logged through the clone are
// tied to that context while the original keeps its logger.
GlobalContext GlobalContext::CloneWithNetContextAndNewLogger(const base::Context& ctx) const {
  return GlobalContext(s_, std::make_shared<logger::SingleContextLogger>(ctx, log_), ctx);
}

}  // namespace libob
