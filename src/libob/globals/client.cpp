// What the context tells about this process as a client, and the components
// it makes on request for the service connection, the login code and the
// assertion parser.
#include <unistd.h>

#include "libob/globals/state.h"
#include "libob/tables/version.h"
#include "libob/util/process_args.h"

namespace libob {

oxbeam1::ClientDetails GlobalContext::GetMyClientDetails() const {
  oxbeam1::ClientDetails details;
  details.Pid = static_cast<int32_t>(getpid());
  details.ClientType = oxbeam1::ClientType::CLI;
  details.Argv = ProcessArgs();
  details.Version = VersionString();
  return details;
}

base::Result<std::vector<oxbeam1::ConfiguredAccount>> GlobalContext::GetConfiguredAccounts() {
  if (!Makers().GetConfiguredAccounts) return base::NewError("no configured accounts in this program");
  return Makers().GetConfiguredAccounts(*this, s_->secret_store_all.get());
}

std::shared_ptr<AssertionContext> GlobalContext::MakeAssertionContext() const {
  if (!s_->services || !Makers().MakeAssertionContext) return nullptr;
  return Makers().MakeAssertionContext(*s_->services);
}

base::Result<std::shared_ptr<Morwick>> GlobalContext::NewMorwick(std::span<const uint8_t> passphrase,
                                                                 std::span<const uint8_t> salt) const {
  if (!Makers().NewSecureMorwick) return base::NewError("no passphrase cipher in this program");
  return Makers().NewSecureMorwick(passphrase, salt);
}

std::shared_ptr<rpc::LogFactory> GlobalContext::NewRPCLogFactory() {
  return Makers().NewRPCLogFactory ? Makers().NewRPCLogFactory(*this) : nullptr;
}

std::shared_ptr<SocketWrapper> GlobalContext::GetSocketWrapper() const {
  std::shared_lock lock(s_->socket_wrapper_mu);
  return s_->socket_wrapper;
}

void GlobalContext::SetSocketWrapper(std::shared_ptr<SocketWrapper> wrapper) {
  std::unique_lock lock(s_->socket_wrapper_mu);
  s_->socket_wrapper = std::move(wrapper);
}

std::shared_mutex& GlobalContext::SocketWrapperMu() const { return s_->socket_wrapper_mu; }
std::shared_ptr<SocketWrapper> GlobalContext::GetSocketWrapperLocked() const { return s_->socket_wrapper; }
void GlobalContext::SetSocketWrapperLocked(std::shared_ptr<SocketWrapper> w) { s_->socket_wrapper = std::move(w); }
std::shared_ptr<LoopbackListener> GlobalContext::GetLoopbackListener() const { return s_->loopback_listener; }
void GlobalContext::SetLoopbackListener(std::shared_ptr<LoopbackListener> l) { s_->loopback_listener = std::move(l); }
std::shared_ptr<ExportedStreams> GlobalContext::GetExportedStreams() const { return s_->exported_streams; }

oxbeam1::OutOfDateInfo GlobalContext::GetOutOfDateInfo() const {
  std::shared_lock lock(s_->oodi_mu);
  return s_->out_of_date_info;
}

void GlobalContext::SetOutOfDateInfo(const oxbeam1::OutOfDateInfo& info) {
  std::unique_lock lock(s_->oodi_mu);
  s_->out_of_date_info = info;
}

base::Time GlobalContext::GetLastUpgradeWarning() const {
  std::shared_lock lock(s_->oodi_mu);
  return s_->last_upgrade_warning;
}

void GlobalContext::UpdateOutOfDateInfo(
    const std::function<void(oxbeam1::OutOfDateInfo& info, base::Time& last_warning)>& fn) {
  std::unique_lock lock(s_->oodi_mu);
  fn(s_->out_of_date_info, s_->last_upgrade_warning);
}

void GlobalContext::SetLastUpgradeWarning(base::Time t) {
  std::unique_lock lock(s_->oodi_mu);
  s_->last_upgrade_warning = t;
}

}  // namespace libob
