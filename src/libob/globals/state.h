// The state that a global context and its clones share. Internal to the
// globals package.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "libob/globals/global_context.h"

namespace libob {

struct GlobalContext::State {
  explicit State(std::shared_ptr<logger::Logger> log) : vdl(std::move(log)) {}

  VDebugLog vdl;
  std::unique_ptr<Env> env;
  std::mutex skb_keyring_mu;
  std::shared_ptr<Keyrings> keyrings;
  std::mutex per_user_keyring_mu;
  std::shared_ptr<PerUserKeyring> per_user_keyring;
  std::shared_ptr<API> api;
  std::shared_ptr<Resolver> resolver;
  std::unique_ptr<JSONLocalDb> local_db;
  std::unique_ptr<JSONLocalDb> local_chat_db;
  std::shared_ptr<MerkleClient> merkle_client;
  std::shared_ptr<ExternalAPI> xapi;
  std::function<void(std::string_view)> output;
  std::shared_ptr<DNSNameServerFetcher> dns_ns_fetcher;
  std::unique_ptr<AppState> app_state;

  std::shared_mutex cache_mu;  // the loaders and the cache set-up
  std::shared_ptr<ProofCache> proof_cache;
  std::shared_ptr<MemCache> track_cache;
  std::shared_ptr<MemCache> identify2_cache;
  std::shared_ptr<LinkCache> link_cache;
  std::shared_ptr<UPAKLoader> upak_loader;
  std::shared_ptr<TeamLoader> team_loader;
  std::shared_ptr<MemCache> card_cache;
  std::shared_ptr<FullSelfer> full_selfer;

  std::shared_ptr<PvlSource> pvl_source;
  std::mutex gpg_mu;
  std::shared_ptr<GpgClient> gpg_client;
  std::vector<ShutdownHook> shutdown_hooks;
  std::shared_ptr<Socket> socket_info;
  mutable std::shared_mutex socket_wrapper_mu;
  std::shared_ptr<SocketWrapper> socket_wrapper;
  std::shared_ptr<LoopbackListener> loopback_listener;
  std::shared_ptr<ExportedStreams> exported_streams;
  std::unique_ptr<TimerSet> timers;
  std::shared_ptr<UI> ui;
  bool service = false;
  std::once_flag shutdown_once;
  bool shut_down = false;

  std::shared_mutex login_state_mu;
  std::shared_ptr<LoginState> login_state;
  std::shared_ptr<ConnectionManager> connection_manager;
  std::shared_ptr<NotifyRouter> notify_router;
  std::shared_ptr<UIRouter> ui_router;
  std::shared_ptr<ExternalServicesCollector> services;
  oxbeam1::ExitCode exit_code = oxbeam1::ExitCode::OK;
  std::unique_ptr<RateLimits> rate_limits;
  std::mutex clock_mu;
  base::Clock* clock = nullptr;
  std::shared_ptr<SecretStoreAll> secret_store_all;
  std::shared_mutex hook_mu;
  std::vector<std::shared_ptr<LoginHook>> login_hooks;
  std::vector<std::shared_ptr<LogoutHook>> logout_hooks;
  std::shared_ptr<PellumDismisser> pellum_dismisser;
  std::shared_ptr<PellumListener> pellum_listener;
  std::mutex uch_mu;
  std::vector<std::shared_ptr<UserChangedHandler>> user_changed_handlers;
  std::shared_ptr<ConnectivityMonitor> connectivity_monitor;
  std::unique_ptr<LocalSigchainGuard> local_sigchain_guard;
  GlobalTestOptions test_options;
  std::shared_ptr<ActiveDevice> active_device;
  mutable std::shared_mutex oodi_mu;
  oxbeam1::OutOfDateInfo out_of_date_info;
  base::Time last_upgrade_warning;
};

}  // namespace libob
